/*
 * Declares the conversion of a wall-clock instant to local time.
 */
#pragma once

#include <chrono>

#include "base/local_time.h"

namespace tna::platform {

base::LocalTime ToLocal(std::chrono::system_clock::time_point t);

}  // namespace tna::platform

#pragma once

#include <chrono>

namespace tna::platform {

// A wall-clock instant broken down in the local time zone.
struct LocalTime {
  int year = 1, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  int offset_seconds = 0;  // east of UTC
};

LocalTime ToLocal(std::chrono::system_clock::time_point t);

}  // namespace tna::platform

#pragma once

#include <string>
#include <string_view>

#include "base/local_time.h"

namespace tna::base {

// One log line: the date "YYYY/MM/DD" and time "HH:MM:SS" of `at`, a space and `message`,
// with a line feed added when missing.
std::string LogLine(const LocalTime& at, std::string_view message);

}  // namespace tna::base

#pragma once

namespace tna::base {

// A wall-clock instant broken down in the local time zone.
struct LocalTime {
  int year = 1, month = 1, day = 1, hour = 0, minute = 0, second = 0;
  int offset_seconds = 0;  // east of UTC
};

}  // namespace tna::base

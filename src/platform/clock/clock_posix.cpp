/*
 * Breaks an instant down into local calendar fields with localtime_r, together with the UTC offset
 * in force at that instant.
 */
#include <time.h>

#include "platform/clock/clock.h"

namespace tna::platform {

base::LocalTime ToLocal(std::chrono::system_clock::time_point t) {
  time_t secs = std::chrono::system_clock::to_time_t(t);
  // to_time_t rounds; keep the second the instant falls in.
  if (std::chrono::system_clock::from_time_t(secs) > t) --secs;
  struct tm tm {};
  localtime_r(&secs, &tm);
  // tm counts years from 1900 and months from 0: 124 and 0 become 2024 and 1.
  return base::LocalTime{tm.tm_year + 1900,
                         tm.tm_mon + 1,
                         tm.tm_mday,
                         tm.tm_hour,
                         tm.tm_min,
                         tm.tm_sec,
                         static_cast<int>(tm.tm_gmtoff)};
}

}  // namespace tna::platform

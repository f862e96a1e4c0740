/*
 * Converts a system clock reading to Time, counting seconds from year 1.
 */
#include "model/time.h"

namespace tna::model {

Time Time::FromSystem(std::chrono::system_clock::time_point t, int32_t offset) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  int64_t secs = ns / 1'000'000'000;
  int64_t rem = ns % 1'000'000'000;
  // Division truncates toward zero: -1 ns must become second -1 with nanos 999'999'999.
  if (rem < 0) {
    rem += 1'000'000'000;
    --secs;
  }
  return Time{secs + kUnixToInternal, static_cast<int32_t>(rem), offset};
}

}  // namespace tna::model

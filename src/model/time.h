#pragma once

#include <chrono>
#include <cstdint>

namespace tna::model {

// An instant with nanosecond precision over the whole range the records need, from the zero
// time (midnight UTC, 1 January of year 1) on, plus the zone offset it is written with.
// The default value is the zero time.
struct Time {
  // Seconds since 0001-01-01T00:00:00Z.
  int64_t seconds = 0;
  int32_t nanos = 0;           // 0 .. 999'999'999
  int32_t offset_seconds = 0;  // zone offset for writing; 0 writes "Z"

  static constexpr int64_t kUnixToInternal = 62135596800;  // seconds from year 1 to 1970

  static Time FromSystem(std::chrono::system_clock::time_point t, int32_t offset = 0);
  static Time NowUTC() { return FromSystem(std::chrono::system_clock::now()); }

  bool IsZero() const { return seconds == 0 && nanos == 0; }
  // Same instant (the offset is not compared).
  bool operator==(const Time& o) const { return seconds == o.seconds && nanos == o.nanos; }
  auto operator<=>(const Time& o) const {
    if (auto c = seconds <=> o.seconds; c != 0) return c;
    return nanos <=> o.nanos;
  }
};

}  // namespace tna::model

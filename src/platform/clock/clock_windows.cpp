#include <windows.h>

#include "platform/clock/clock.h"

namespace tna::platform {

namespace {
constexpr int64_t kTicksPerSecond = 10'000'000;               // FILETIME counts 100 ns
constexpr int64_t kUnixEpochTicks = 116'444'736'000'000'000;  // 1601-01-01 to 1970-01-01

int64_t Ticks(const SYSTEMTIME& st) {
  FILETIME ft;
  SystemTimeToFileTime(&st, &ft);
  return static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}
}  // namespace

base::LocalTime ToLocal(std::chrono::system_clock::time_point t) {
  // Whole seconds, rounded down, so the second the instant falls in is kept.
  int64_t secs = std::chrono::floor<std::chrono::seconds>(t.time_since_epoch()).count();
  int64_t ticks = secs * kTicksPerSecond + kUnixEpochTicks;
  FILETIME ft{static_cast<DWORD>(ticks), static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32)};
  SYSTEMTIME utc{}, local{};
  FileTimeToSystemTime(&ft, &utc);
  // The zone's rules, daylight saving included, applied to that instant.
  TIME_ZONE_INFORMATION tz{};
  if (GetTimeZoneInformation(&tz) == TIME_ZONE_ID_INVALID ||
      !SystemTimeToTzSpecificLocalTime(&tz, &utc, &local)) {
    local = utc;
  }
  int offset = static_cast<int>((Ticks(local) - Ticks(utc)) / kTicksPerSecond);
  return base::LocalTime{local.wYear,   local.wMonth,  local.wDay, local.wHour,
                         local.wMinute, local.wSecond, offset};
}

}  // namespace tna::platform

#pragma once

#include <cstdint>
#include <string>

namespace tna::history {

inline constexpr int64_t kFiveMinutes = 300;
inline constexpr int64_t kHour = 3600;
inline constexpr int64_t kDay = 86400;
// What the write-ahead log may take beside the database within the size cap: it is
// checkpointed back into the database at this size and cut back to it afterwards.
inline constexpr int64_t kWalBudgetBytes = 1 << 20;
inline constexpr int64_t kPageBytes = 4096;

// The two rollup resolutions: their tables and their buckets' length.
inline constexpr const char* kRollupTables[2] = {"rollup_5m", "rollup_1h"};
inline constexpr int64_t kTierSeconds[2] = {kFiveMinutes, kHour};

// The start of the bucket of `step` seconds holding `t` (times before 1970 included).
inline int64_t BucketStart(int64_t t, int64_t step) {
  return (t >= 0 ? t : t - step + 1) / step * step;
}

// Where the history lives and how long each resolution is kept.
struct Settings {
  std::string path;
  int64_t max_bytes = int64_t{32} << 20;
  int64_t raw_seconds = 48 * kHour;
  int64_t rollup_5m_seconds = 30 * kDay;
  int64_t rollup_1h_seconds = 365 * kDay;
  // The collection interval: consecutive collections with the same verdict closer than two
  // intervals make one span.
  int64_t interval_seconds = 60;
};

}  // namespace tna::history

#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "history/record.h"

namespace tna::history {

// A figure's summary over a stretch of time, in stored units.
struct FigureSummary {
  int64_t min = 0, avg = 0, max = 0, p95 = 0;
};

// What a rollup row holds for one result kind and target over one bucket.
struct Summary {
  int64_t count = 0;     // collections
  int64_t failures = 0;  // of them, failed
  std::array<std::optional<FigureSummary>, kFigureCount> figures;
};

// Gathers one series over one bucket: single results (whose high percentile is exact, by
// nearest rank) and earlier summaries (whose percentile can only be bounded: the highest of
// theirs is kept).
class Bucket {
 public:
  void AddResult(bool success, const std::array<std::optional<int64_t>, kFigureCount>& values);
  void AddSummary(const Summary& s);
  bool empty() const { return count_ == 0; }
  Summary Finish();

 private:
  struct Figure {
    int64_t weight = 0;  // values, or collections of merged summaries
    double sum = 0;
    int64_t min = 0, max = 0, p95_bound = 0;
    std::vector<int64_t> values;
  };
  int64_t count_ = 0, failures_ = 0;
  std::array<Figure, kFigureCount> figures_;
};

}  // namespace tna::history

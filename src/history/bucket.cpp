#include "history/bucket.h"

#include <algorithm>
#include <cmath>

namespace tna::history {

namespace {
void Widen(int64_t& min, int64_t& max, bool first, int64_t lo, int64_t hi) {
  min = first ? lo : std::min(min, lo);
  max = first ? hi : std::max(max, hi);
}
}  // namespace

void Bucket::AddResult(bool success,
                       const std::array<std::optional<int64_t>, kFigureCount>& values) {
  ++count_;
  if (!success) ++failures_;
  for (int i = 0; i < kFigureCount; ++i) {
    if (!values[i]) continue;
    Figure& f = figures_[i];
    const int64_t v = *values[i];
    Widen(f.min, f.max, f.weight == 0, v, v);
    ++f.weight;
    f.sum += static_cast<double>(v);
    f.values.push_back(v);
  }
}

void Bucket::AddSummary(const Summary& s) {
  if (s.count <= 0) return;
  count_ += s.count;
  failures_ += s.failures;
  for (int i = 0; i < kFigureCount; ++i) {
    if (!s.figures[i]) continue;
    Figure& f = figures_[i];
    const FigureSummary& g = *s.figures[i];
    Widen(f.min, f.max, f.weight == 0, g.min, g.max);
    // Weighted by collections: a summary keeps no count of its values per figure.
    f.weight += s.count;
    f.sum += static_cast<double>(g.avg) * static_cast<double>(s.count);
    f.p95_bound = std::max(f.p95_bound, g.p95);
  }
}

Summary Bucket::Finish() {
  Summary s{.count = count_, .failures = failures_};
  for (int i = 0; i < kFigureCount; ++i) {
    Figure& f = figures_[i];
    if (f.weight == 0) continue;
    int64_t p95 = f.p95_bound;
    if (!f.values.empty()) {
      // Nearest rank: the smallest value at or above 95 % of them.
      const size_t rank = static_cast<size_t>(std::ceil(0.95 * f.values.size())) - 1;
      std::nth_element(f.values.begin(), f.values.begin() + rank, f.values.end());
      p95 = std::max(p95, f.values[rank]);
    }
    s.figures[i] = FigureSummary{
        .min = f.min,
        .avg = std::llround(f.sum / static_cast<double>(f.weight)),
        .max = f.max,
        .p95 = p95,
    };
  }
  return s;
}

}  // namespace tna::history

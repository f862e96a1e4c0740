#include "base/spread.h"

#include <algorithm>
#include <cmath>

namespace tna::base {

std::optional<Spread> SpreadOf(std::span<const double> times) {
  if (times.empty()) return std::nullopt;
  Spread s{times[0], times[0], 0, 0};
  double sum = 0;
  for (double t : times) {
    s.min = std::min(s.min, t);
    s.max = std::max(s.max, t);
    sum += t;
  }
  s.mean = sum / static_cast<double>(times.size());
  double squares = 0;
  for (double t : times) squares += (t - s.mean) * (t - s.mean);
  s.deviation = std::sqrt(squares / static_cast<double>(times.size()));
  if (!std::isfinite(s.mean) || !std::isfinite(s.deviation)) return std::nullopt;
  return s;
}

}  // namespace tna::base

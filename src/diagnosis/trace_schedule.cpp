#include "diagnosis/trace_schedule.h"

#include <algorithm>
#include <vector>

namespace tna::diagnosis {

double LatencyOf(const model::Result& r) {
  return r.LatencyMS != 0 ? r.LatencyMS : r.ConnectTimeMS;
}

bool FarAbove(double latency_ms, double baseline_ms) {
  return baseline_ms > 0 && latency_ms > 2 * baseline_ms && latency_ms - baseline_ms > 30;
}

bool TraceSchedule::Due(const std::string& host, const model::Result* result,
                        Clock::time_point now) const {
  auto it = targets_.find(host);
  if (it == targets_.end() || !it->second.traced) return true;
  if (result) {
    if (!result->Success || result->PacketLoss > 0) return true;
    if (FarAbove(LatencyOf(*result), Baseline(host))) return true;
  }
  return now - it->second.last_trace >= refresh_;
}

void TraceSchedule::Traced(const std::string& host, Clock::time_point now) {
  Target& t = targets_[host];
  t.traced = true;
  t.last_trace = now;
}

void TraceSchedule::Observe(const std::string& host, const model::Result* result) {
  if (!result || !result->Success) return;
  const double latency = LatencyOf(*result);
  if (latency <= 0) return;
  Target& t = targets_[host];
  t.latencies[t.next] = latency;
  t.next = (t.next + 1) % kSamples;
  t.count = std::min(t.count + 1, kSamples);
}

double TraceSchedule::Baseline(const std::string& host) const {
  auto it = targets_.find(host);
  if (it == targets_.end() || it->second.count < kMinSamples) return 0;
  const Target& t = it->second;
  std::array<double, kSamples> sorted = t.latencies;
  std::sort(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(t.count));
  const size_t mid = t.count / 2;
  return t.count % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

}  // namespace tna::diagnosis

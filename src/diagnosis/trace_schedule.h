#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <map>
#include <string>

#include "model/payload.h"

namespace tna::diagnosis {

// When a target's path is traced again: at its first collection, whenever the target
// degrades (a failure, loss, or latency far above its own recent baseline), else once its
// last trace is `refresh` old. Per target it keeps the last few latencies and the time of the
// last trace: a few dozen bytes.
class TraceSchedule {
 public:
  using Clock = std::chrono::steady_clock;

  explicit TraceSchedule(Clock::duration refresh = std::chrono::minutes(10)) : refresh_(refresh) {}

  // Whether `host` is due for a trace now, given its result of this collection (null when
  // none measured it).
  bool Due(const std::string& host, const model::Result* result, Clock::time_point now) const;
  // Records a trace of `host` made at `now`.
  void Traced(const std::string& host, Clock::time_point now);
  // Adds the result's latency to the host's baseline (after Due, so a sample is never held
  // against itself).
  void Observe(const std::string& host, const model::Result* result);

  // The median of the host's recent latencies; 0 before there are enough.
  double Baseline(const std::string& host) const;

  static constexpr size_t kSamples = 10;
  // A baseline needs this many samples before latency alone can count as degradation.
  static constexpr size_t kMinSamples = 3;

 private:
  struct Target {
    std::array<double, kSamples> latencies{};
    size_t count = 0;  // samples held, at most kSamples
    size_t next = 0;   // where the next one goes
    bool traced = false;
    Clock::time_point last_trace{};
  };

  Clock::duration refresh_;
  std::map<std::string, Target> targets_;
};

// The latency a result stands for: a ping's average, else the connect time.
double LatencyOf(const model::Result& r);

// Far above the baseline: more than twice it, and by more than 30 ms (a jump of a few
// milliseconds on a very short path is no degradation).
bool FarAbove(double latency_ms, double baseline_ms);

}  // namespace tna::diagnosis

#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "model/payload.h"

// Latency around a speed download: how the line answers while idle just before it and while
// the download keeps it busy. A line with a deep queue downloads fast and still makes every
// call stutter; these figures show it. Samples are TCP handshake times to the target's host
// and port on fresh connections (bench/README.md tells why this method).
namespace tna::collector {

// Round trips per minute at a round trip of `latency_ms`: 60,000 / latency_ms, 0 when the
// latency is not positive.
double responsivenessRPM(double latency_ms);

// A round trip during the download, in milliseconds, and the stretch of the download it
// stands for (the time until the next sample was due, in milliseconds).
struct LoadedSample {
  double ms = 0;
  double weight = 1;

  bool operator==(const LoadedSample&) const = default;
};

// Round trips in the order they ended.
struct LatencySamples {
  std::vector<double> idle;
  std::vector<LoadedSample> loaded;
};

// Sets the latency members of a speed result from `samples`: the median of the idle ones;
// the median and the standard deviation (as ping's jitter) of the loaded ones, each weighted
// by the stretch it stands for, so that a download is judged over its whole time although
// its samples thin out; and the responsiveness. A member without samples stays 0, so it is
// not written.
void SetLatencyFigures(const LatencySamples& samples, model::Result& r);

// When the loaded sampler sends its next handshake, `since` the download started: every
// 50 ms for the first 300 ms, then a sixth of the time so far, so that a download of under a
// second still gets a median and a long one costs a few kilobytes (about 24 handshakes in
// 4.5 s, 36 in 30 s).
std::chrono::nanoseconds NextLoadedSample(std::chrono::nanoseconds since);

// The samplers of one speed target. Idle samples are taken one after another; loaded ones
// on a thread of its own, several under way at once, from the first body byte until Stop.
// Every wait ends at once when the probe's context does.
class SpeedLatency {
 public:
  // Handshakes one after another before the download; stops at the first failure.
  static constexpr int kIdleSamples = 3;
  // The idle phase, name lookup included, ends after this even without its samples.
  static constexpr std::chrono::seconds kIdleLimit{2};
  // Loaded handshakes under way at once.
  static constexpr size_t kMaxLoadedPending = 8;

  // Samples nothing when `url` has no host, or its host has no address.
  SpeedLatency(const base::Context& ctx, const std::string& url);
  ~SpeedLatency();
  SpeedLatency(const SpeedLatency&) = delete;
  SpeedLatency& operator=(const SpeedLatency&) = delete;

  // Resolves the host (once) and takes the idle samples.
  void SampleIdle();
  // Starts the loaded sampling. Called from the transfer when the body starts; never throws.
  void BodyStarted();
  // Ends the loaded sampling at once (handshakes under way are dropped) and waits for it.
  void Stop();
  // The samples so far; the loaded ones once Stop has returned.
  const LatencySamples& samples() const { return samples_; }

 private:
  void SampleLoaded(base::Context ctx);

  base::Context ctx_;
  base::Context loaded_ctx_;
  std::string url_;
  std::string address_;  // "host:port" with the numeric host; empty when there is none
  LatencySamples samples_;
  std::vector<LoadedSample> loaded_;  // the loaded thread's own, moved to samples_ by Stop
  std::thread loaded_thread_;
};

}  // namespace tna::collector

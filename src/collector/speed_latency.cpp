#include "collector/speed_latency.h"

#include <algorithm>
#include <cmath>

#include "base/url.h"
#include "collector/util.h"
#include "net/handshake.h"
#include "net/resolver.h"

namespace tna::collector {

namespace {

using Clock = base::Context::Clock;
using net::HandshakeTimer;

// The value with half the weight at or below it; between two values when one splits the
// weight in halves exactly, so that equal weights give the common median.
double WeightedMedian(std::vector<LoadedSample> samples) {
  std::sort(samples.begin(), samples.end(),
            [](const LoadedSample& a, const LoadedSample& b) { return a.ms < b.ms; });
  double total = 0;
  for (const auto& s : samples) total += s.weight;
  double below = 0;
  for (size_t i = 0; i < samples.size(); ++i) {
    below += samples[i].weight;
    if (below == total / 2 && i + 1 < samples.size())
      return (samples[i].ms + samples[i + 1].ms) / 2;
    if (below >= total / 2) return samples[i].ms;
  }
  return samples.back().ms;
}

// Population standard deviation, as ping's mdev, with weights.
double WeightedDeviation(const std::vector<LoadedSample>& samples) {
  double total = 0, mean = 0;
  for (const auto& s : samples) {
    total += s.weight;
    mean += s.weight * s.ms;
  }
  mean /= total;
  double squares = 0;
  for (const auto& s : samples) squares += s.weight * (s.ms - mean) * (s.ms - mean);
  return std::sqrt(squares / total);
}

double Median(const std::vector<double>& values) {
  std::vector<LoadedSample> even;
  for (double v : values) even.push_back({v, 1});
  return WeightedMedian(std::move(even));
}

// "host:port" for each address of `url`'s host, in the resolver's order.
std::vector<std::string> TargetAddresses(const base::Context& ctx, const std::string& url) {
  auto parsed = base::ParseURL(url);
  if (!parsed || parsed->Hostname().empty()) return {};
  std::string port = parsed->Port();
  if (port.empty()) port = parsed->scheme == "https" ? "443" : "80";
  auto addresses = net::LookupHost(ctx, parsed->Hostname());
  if (!addresses) return {};
  std::vector<std::string> out;
  for (const std::string& a : *addresses)
    out.push_back(a.find(':') == std::string::npos ? a + ":" + port : "[" + a + "]:" + port);
  return out;
}

}  // namespace

double responsivenessRPM(double latency_ms) { return latency_ms > 0 ? 60'000 / latency_ms : 0; }

void SetLatencyFigures(const LatencySamples& samples, model::Result& r) {
  if (!samples.idle.empty()) r.IdleLatencyMS = Median(samples.idle);
  if (!samples.loaded.empty()) {
    r.LoadedLatencyMS = WeightedMedian(samples.loaded);
    r.LoadedJitterMS = WeightedDeviation(samples.loaded);
    r.ResponsivenessRPM = responsivenessRPM(r.LoadedLatencyMS);
  }
}

std::chrono::nanoseconds NextLoadedSample(std::chrono::nanoseconds since) {
  constexpr std::chrono::nanoseconds kFirst = std::chrono::milliseconds(50);
  return std::max(kFirst, since / 6);
}

SpeedLatency::SpeedLatency(const base::Context& ctx, const std::string& url)
    : ctx_(ctx), loaded_ctx_(ctx), url_(url) {}

SpeedLatency::~SpeedLatency() { Stop(); }

void SpeedLatency::SampleIdle() {
  const base::Context ctx = ctx_.WithTimeout(kIdleLimit);
  // The first address that answers, as the download's own connect goes down the list.
  for (const std::string& address : TargetAddresses(ctx, url_)) {
    auto timer = HandshakeTimer::Open(address);
    for (int i = 0; timer && i < kIdleSamples && !ctx.Done(); ++i) {
      if (timer->Start()) break;
      std::vector<HandshakeTimer::Outcome> ended;
      while (ended.empty() && !ctx.Done()) ended = timer->Wait(ctx, Clock::time_point::max());
      if (ended.empty() || ended.front().error) break;
      samples_.idle.push_back(milliseconds(ended.front().time));
    }
    // The loaded samples go to the same address; none where no handshake came back here.
    if (!samples_.idle.empty()) {
      address_ = address;
      return;
    }
    if (ctx.Done()) return;
  }
}

void SpeedLatency::BodyStarted() {
  if (address_.empty() || loaded_thread_.joinable()) return;
  loaded_ctx_ = ctx_.WithCancel();
  try {
    loaded_thread_ = std::thread(&SpeedLatency::SampleLoaded, this, loaded_ctx_);
  } catch (...) {
    // No thread to be had: the download goes on without loaded samples.
  }
}

void SpeedLatency::Stop() {
  if (!loaded_thread_.joinable()) return;
  loaded_ctx_.Cancel();
  loaded_thread_.join();
  samples_.loaded = std::move(loaded_);
  loaded_.clear();
}

void SpeedLatency::SampleLoaded(base::Context ctx) {
  auto timer = HandshakeTimer::Open(address_);
  if (!timer) return;
  const auto start = Clock::now();
  auto next = start;
  while (!ctx.Done()) {
    const auto now = Clock::now();
    if (now >= next) {
      // With the limit reached a tick is skipped: the queue is already that long.
      if (timer->Pending() < kMaxLoadedPending && timer->Start()) return;
      next = now + NextLoadedSample(now - start);
    }
    for (const auto& ended : timer->Wait(ctx, next)) {
      // A refused or unreachable handshake: nothing more to learn from this host.
      if (ended.error) return;
      const auto stretch = NextLoadedSample(ended.start - start);
      loaded_.push_back({milliseconds(ended.time), milliseconds(stretch)});
    }
  }
}

}  // namespace tna::collector

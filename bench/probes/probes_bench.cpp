// The speed and HTTP probes against a local web server whose URLs come from the environment
// (bench/probes/run.sh starts nginx and sets them):
//   TNA_BENCH_SPEED_URL    a file at least TNA_BENCH_SPEED_BYTES long (default 1 GiB)
//   TNA_BENCH_HTTP_URL     a small page
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "collector/probes.h"

namespace {

using tna::base::Context;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Resident set of this process in KiB (Linux).
long residentKiB() {
  std::ifstream in("/proc/self/statm");
  long size = 0, resident = 0;
  in >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void BM_SpeedProbe(benchmark::State& state) {
  const std::string url = env("TNA_BENCH_SPEED_URL");
  if (url.empty()) return state.SkipWithError("TNA_BENCH_SPEED_URL is not set");
  const std::string bytes_text = env("TNA_BENCH_SPEED_BYTES");
  const int64_t limit = bytes_text.empty() ? int64_t{1} << 30 : std::stoll(bytes_text);
  const auto ctx = Context::Background();

  // Warm up the transport (library, connection cache) so the idle figure is the steady one.
  tna::collector::Speed(ctx, {{"warm", url, "internal", 1 << 20}});
  const long idle = residentKiB();

  std::atomic<bool> running{true};
  std::atomic<long> peak{idle};
  std::thread sampler([&] {
    while (running) {
      long now = residentKiB();
      if (now > peak) peak = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });

  std::vector<double> mbps;
  int64_t total = 0;
  for (auto _ : state) {
    auto r = tna::collector::Speed(ctx, {{"bench", url, "internal", limit}}).at(0);
    if (!r.Success || r.BytesTransferred != limit) {
      state.SkipWithError(("speed probe failed: " + r.Error).c_str());
      break;
    }
    mbps.push_back(r.ThroughputMbps);
    total += r.BytesTransferred;
  }
  running = false;
  sampler.join();

  state.SetBytesProcessed(total);
  state.counters["probe_mbps_median"] = median(mbps);
  state.counters["rss_idle_kib"] = static_cast<double>(idle);
  state.counters["rss_peak_kib"] = static_cast<double>(peak.load());
  state.counters["rss_growth_kib"] = static_cast<double>(peak.load() - idle);
}
BENCHMARK(BM_SpeedProbe)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HTTPProbe(benchmark::State& state) {
  const std::string url = env("TNA_BENCH_HTTP_URL");
  if (url.empty()) return state.SkipWithError("TNA_BENCH_HTTP_URL is not set");
  const auto ctx = Context::Background();
  tna::collector::HTTP(ctx, {{"warm", url}});

  std::vector<double> connect_ms, total_ms;
  for (auto _ : state) {
    auto r = tna::collector::HTTP(ctx, {{"bench", url}}).at(0);
    if (!r.Success) {
      state.SkipWithError(("http probe failed: " + r.Error).c_str());
      break;
    }
    connect_ms.push_back(r.ConnectTimeMS);
    total_ms.push_back(r.TotalTimeMS);
  }
  state.counters["connect_ms_median"] = median(connect_ms);
  state.counters["total_ms_median"] = median(total_ms);
  // A page with a body is never reused (the probe does not read it), so every request connects.
  state.counters["connects"] = static_cast<double>(
      std::count_if(connect_ms.begin(), connect_ms.end(), [](double v) { return v > 0; }));
}
BENCHMARK(BM_HTTPProbe)->Iterations(200)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();

// CPU and resident memory of the host facts of a collection (the identity, then the system
// metrics with the public-address lookup, which fails at once: nothing listens at its URL), as
// a plain program so that the Windows build runs it under Wine too. Prints the process's CPU
// time (user + system) per collection (Wine counts it in 10 ms ticks: read the mean, not the
// median), the wall time per collection, and its resident memory after the first 10
// collections and after the last.
//
//   tna_host_cost [collections]
#ifdef _WIN32
#include <windows.h>
// After windows.h, which it builds on.
#include <psapi.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/process_cpu.h"
#include "collector/identity.h"
#include "collector/system.h"

namespace {

// Resident memory in KiB.
long ResidentKiB() {
#ifdef _WIN32
  PROCESS_MEMORY_COUNTERS c{};
  GetProcessMemoryInfo(GetCurrentProcess(), &c, sizeof c);
  return static_cast<long>(c.WorkingSetSize / 1024);
#else
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  const int collections = argc > 1 ? std::max(11, std::atoi(argv[1])) : 1000;
  tna::config::Config cfg;
  cfg.Agent.Name = "bench";
  cfg.Agent.ID = "bench-pc-00000000";
  // Port 9 (discard) on loopback: refused at once.
  const std::string ip_info = "http://127.0.0.1:9";
  const tna::base::Context ctx = tna::base::Context::Background();
  std::vector<double> cost;
  long rss_10 = 0;
  size_t interfaces = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int c = 0; c < collections; ++c) {
    const double t0 = tna::bench::ProcessCpuMicros();
    tna::model::Identity id = tna::collector::Identity(ctx, cfg);
    // Nothing kept: every collection asks, the worst case of the lookup.
    tna::collector::InternetLookup internet({.URL = ip_info}, cfg.Agent.ID);
    tna::model::SystemMetrics s = tna::collector::SystemMetrics(ctx, internet, id);
    cost.push_back(tna::bench::ProcessCpuMicros() - t0);
    if (s.Network) interfaces = s.Network->size();
    if (c == 9) rss_10 = ResidentKiB();
  }
  const double wall_us =
      std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
  const long rss_end = ResidentKiB();
  // The first collection loads what is loaded once; the figure is the later ones'.
  std::vector<double> rest(cost.begin() + 1, cost.end());
  double sum = 0;
  for (double r : rest) sum += r;
  std::sort(rest.begin(), rest.end());
  std::printf(
      "interfaces=%zu collections=%d first_cpu_us=%.0f mean_cpu_us=%.1f median_cpu_us=%.1f "
      "mean_wall_us=%.1f rss_after_10_kib=%ld rss_after_%d_kib=%ld\n",
      interfaces, collections, cost[0], sum / rest.size(), rest[rest.size() / 2],
      wall_us / collections, rss_10, collections, rss_end);
  return 0;
}

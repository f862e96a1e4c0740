// Own CPU of one plain probe of each kind on loopback: the whole process, every thread of it,
// child processes excluded (ping's own work is the ping program's). bench/probes/run.sh sets
//   TNA_BENCH_HTTP_URL     a small page (the HTTP probe never reads its body)
//   TNA_BENCH_TCP_PORT     a port that accepts connections, on TNA_BENCH_TCP_HOST (127.0.0.1
//                          when not set)
// The DNS probe looks up "localhost" (answered from /etc/hosts); ping targets 127.0.0.1.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "collector/probes.h"

namespace {

using tna::base::Context;

template <typename Probe, typename Target>
void runProbe(benchmark::State& state, Probe probe, const Target& target) {
  const auto ctx = Context::Background();
  const std::vector<Target> targets{target};
  probe(ctx, targets);  // the first call loads what the process keeps
  for (auto _ : state) {
    auto r = probe(ctx, targets).at(0);
    if (!r.Success) {
      state.SkipWithError(("probe failed: " + r.Error).c_str());
      break;
    }
  }
}

void BM_PlainPing(benchmark::State& state) {
  runProbe(state, tna::collector::Ping, tna::config::PingTarget{"loopback", "127.0.0.1"});
}
BENCHMARK(BM_PlainPing)->MeasureProcessCPUTime()->Iterations(10)->Unit(benchmark::kMicrosecond);

void BM_PlainDNS(benchmark::State& state) {
  runProbe(state, tna::collector::DNS, tna::config::DNSTarget{"local", "localhost"});
}
BENCHMARK(BM_PlainDNS)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

void BM_PlainTCP(benchmark::State& state) {
  const char* port = std::getenv("TNA_BENCH_TCP_PORT");
  if (!port) return state.SkipWithError("TNA_BENCH_TCP_PORT is not set");
  const char* host = std::getenv("TNA_BENCH_TCP_HOST");
  runProbe(state, tna::collector::TCP,
           tna::config::TCPTarget{"local", host ? host : "127.0.0.1", std::atoll(port)});
}
BENCHMARK(BM_PlainTCP)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

void BM_PlainHTTP(benchmark::State& state) {
  const char* url = std::getenv("TNA_BENCH_HTTP_URL");
  if (!url) return state.SkipWithError("TNA_BENCH_HTTP_URL is not set");
  runProbe(state, tna::collector::HTTP, tna::config::HTTPTarget{"local", url});
}
BENCHMARK(BM_PlainHTTP)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

}  // namespace

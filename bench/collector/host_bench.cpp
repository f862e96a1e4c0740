// Host facts of one collection (identity and system metrics) with the IP-information lookup
// answered by a server on 127.0.0.1 in this process. Besides time, each benchmark reports
// "processes": child processes that ended during it, per iteration, counted by SIGCHLD.
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "collector/identity.h"
#include "collector/internet.h"
#include "collector/network.h"
#include "collector/system.h"
#include "platform/process/process.h"
#include "support/netns.h"

namespace tna::bench {
namespace {

std::atomic<uint64_t> g_children{0};

void OnChild(int) { g_children.fetch_add(1, std::memory_order_relaxed); }

void CountChildren() {
  struct sigaction sa {};
  sa.sa_handler = OnChild;
  sa.sa_flags = SA_RESTART | SA_NOCLDSTOP;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGCHLD, &sa, nullptr);
}

// A keep-alive HTTP/1.1 server that answers every request with one fixed JSON body.
class IPInfoServer {
 public:
  IPInfoServer() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 16);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { Accept(); });
  }
  ~IPInfoServer() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  void Accept() {
    for (;;) {
      int c = accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      std::thread([c] { Serve(c); }).detach();
    }
  }
  static void Serve(int c) {
    static const std::string body =
        R"({"status":"success","query":"203.0.113.7","isp":"Example ISP","org":"Example Org"})";
    static const std::string answer =
        "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
        std::to_string(body.size()) + "\r\n\r\n" + body;
    std::string in;
    char buf[4096];
    for (;;) {
      ssize_t n = read(c, buf, sizeof buf);
      if (n <= 0) break;
      in.append(buf, static_cast<size_t>(n));
      size_t end;
      while ((end = in.find("\r\n\r\n")) != std::string::npos) {
        in.erase(0, end + 4);
        if (write(c, answer.data(), answer.size()) < 0) break;
      }
    }
    close(c);
  }

  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

// Lives until the process ends: the transport may keep its connection open until then.
IPInfoServer& Server() {
  static IPInfoServer* s = new IPInfoServer;
  return *s;
}

void ReportProcesses(benchmark::State& state, uint64_t before) {
  state.counters["processes"] = benchmark::Counter(static_cast<double>(g_children.load() - before),
                                                   benchmark::Counter::kAvgIterations);
}

void BM_HostFactsOfOneCollection(benchmark::State& state) {
  config::Config cfg;
  cfg.Agent.Name = "bench";
  cfg.Agent.ID = "bench-pc-00000000";
  const std::string url = Server().url();
  const base::Context ctx = base::Context::Background();
  const uint64_t before = g_children.load();
  // A collection that asks the service: a lookup with nothing kept yet each time.
  for (auto _ : state) {
    model::Identity id = collector::Identity(ctx, cfg);
    collector::InternetLookup internet({.URL = url}, cfg.Agent.ID);
    benchmark::DoNotOptimize(collector::SystemMetrics(ctx, internet, id));
  }
  ReportProcesses(state, before);
}
BENCHMARK(BM_HostFactsOfOneCollection)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The usual collection: the lookup shows the answer it keeps and sends nothing.
void BM_HostFactsWithTheKeptAnswer(benchmark::State& state) {
  config::Config cfg;
  cfg.Agent.Name = "bench";
  cfg.Agent.ID = "bench-pc-00000000";
  const base::Context ctx = base::Context::Background();
  collector::InternetLookup internet({.URL = Server().url()}, cfg.Agent.ID);
  (void)collector::SystemMetrics(ctx, internet, collector::Identity(ctx, cfg));
  const uint64_t before = g_children.load();
  for (auto _ : state) {
    model::Identity id = collector::Identity(ctx, cfg);
    benchmark::DoNotOptimize(collector::SystemMetrics(ctx, internet, id));
  }
  ReportProcesses(state, before);
}
BENCHMARK(BM_HostFactsWithTheKeptAnswer)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_Identity(benchmark::State& state) {
  config::Config cfg;
  const base::Context ctx = base::Context::Background();
  const uint64_t before = g_children.load();
  for (auto _ : state) benchmark::DoNotOptimize(collector::Identity(ctx, cfg));
  ReportProcesses(state, before);
}
BENCHMARK(BM_Identity)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_NetworkStats(benchmark::State& state) {
  for (auto _ : state)
    benchmark::DoNotOptimize(collector::networkStats(base::Context::Background()));
}
BENCHMARK(BM_NetworkStats)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_InternetInfoLoopback(benchmark::State& state) {
  const std::string url = Server().url();
  const base::Context ctx = base::Context::Background();
  for (auto _ : state) benchmark::DoNotOptimize(collector::AskIPInfo(ctx, url));
}
BENCHMARK(BM_InternetInfoLoopback)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// Shows that the counter sees a started process: one per iteration.
void BM_CounterCheckOneCommand(benchmark::State& state) {
  const uint64_t before = g_children.load();
  for (auto _ : state) {
    benchmark::DoNotOptimize(platform::RunCommand(base::Context::Background(), "true", {},
                                                  platform::OutputMode::kStdoutOnly));
  }
  ReportProcesses(state, before);
}
BENCHMARK(BM_CounterCheckOneCommand)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tna::bench

int main(int argc, char** argv) {
  // Keeps every lookup on this machine.
  if (!tna::testing::IsolateNetwork()) {
    std::fprintf(
        stderr,
        "host facts benchmark: needs a loopback-only network namespace (unshare refused: %s)\n",
        std::strerror(errno));
    return 1;
  }
  tna::bench::CountChildren();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

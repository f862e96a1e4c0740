// What the diagnosis costs, on the tests' path lab (client, gateway, the provider's edge and
// core, a destination, in namespaces this program makes; root only): the CPU of a trace and
// of a gateway test, the heap over many collections that all trace, and the trace beside
// mtr's on the same path, clean and behind a queue. Nothing leaves the namespaces.
//   tna_diagnosis_bench [traces] [collections]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "diagnosis/diagnoser.h"
#include "diagnosis/gateway.h"
#include "diagnosis/trace.h"
#include "platform/heap/heap_count.h"
#include "support/latency_lab.h"
#include "support/netns.h"
#include "support/path_lab.h"
#include "support/subprocess.h"

namespace {

using namespace std::chrono_literals;
using tna::testing::PathLab;

double ThreadCpuMs() {
  rusage u{};
  getrusage(RUSAGE_THREAD, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 +
         (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

struct Figures {
  double median, p90, max;
};
Figures Of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v[v.size() * 9 / 10], v.back()};
}

// ICMP datagram sockets for this namespace's processes, as systemd sets them.
void AllowIcmpSockets() {
  std::ofstream("/proc/sys/net/ipv4/ping_group_range") << "0 2147483647\n";
}

// mtr's report: per hop the address, loss in percent and average round trip.
struct MtrHop {
  std::string address;
  double loss = 0, avg = 0;
};
std::vector<MtrHop> Mtr(int cycles) {
  const std::string mtr = tna::testing::FindTool("mtr");
  if (mtr.empty()) return {};
  auto r = tna::testing::RunProgram(
      {mtr, "-n", "-4", "-r", "-c", std::to_string(cycles), "-i", "0.1", PathLab::kDestination},
      "/", 60s);
  std::vector<MtrHop> hops;
  static const std::regex line(R"(^\s*\d+\.\|--\s+(\S+)\s+([0-9.]+)%\s+\d+\s+[0-9.]+\s+([0-9.]+))");
  std::istringstream in(r.out);
  for (std::string l; std::getline(in, l);) {
    std::smatch m;
    if (std::regex_search(l, m, line)) hops.push_back({m[1], std::stod(m[2]), std::stod(m[3])});
  }
  return hops;
}

void Beside(const char* what, const tna::model::PathTrace& t, const std::vector<MtrHop>& mtr) {
  std::printf("\n%s (ours: %s, 3 probes a hop; mtr -r -c 10 -i 0.1)\n", what, t.Method.c_str());
  std::printf(
      "| hop | address (ours) | loss | avg ms | address (mtr) | loss | avg ms "
      "|\n|---|---|---|---|---|---|---|\n");
  const size_t n = std::max(t.Hops ? t.Hops->size() : 0, mtr.size());
  for (size_t i = 0; i < n; ++i) {
    const tna::model::PathHop* h = t.Hops && i < t.Hops->size() ? &(*t.Hops)[i] : nullptr;
    const MtrHop* m = i < mtr.size() ? &mtr[i] : nullptr;
    std::printf("| %zu | %s | %s | %s | %s | %s | %s |\n", i + 1, h ? h->Address.c_str() : "",
                h ? (std::to_string(static_cast<int>(h->PacketLoss + 0.5)) + " %").c_str() : "",
                h ? std::to_string(h->LatencyMS).substr(0, 6).c_str() : "",
                m ? m->address.c_str() : "",
                m ? (std::to_string(static_cast<int>(m->loss + 0.5)) + " %").c_str() : "",
                m ? std::to_string(m->avg).substr(0, 6).c_str() : "");
  }
}

}  // namespace

int main(int argc, char** argv) {
  tna::platform::CountHeapAllocations();
  const int traces = argc > 1 ? std::atoi(argv[1]) : 200;
  const int collections = argc > 2 ? std::atoi(argv[2]) : 1000;
  if (!tna::testing::IsolateNetwork()) {
    std::fprintf(stderr, "needs root: a network namespace of its own\n");
    return 1;
  }
  AllowIcmpSockets();
  PathLab lab;
  if (!lab.problem().empty()) {
    std::fprintf(stderr, "lab: %s\n", lab.problem().c_str());
    return 1;
  }
  const auto ctx = tna::base::Context::Background();

  // CPU of one trace of the 4-hop path, and of one gateway test.
  std::vector<double> trace_cpu, trace_wall, gateway_cpu;
  for (int i = 0; i < traces; ++i) {
    const double c0 = ThreadCpuMs();
    const auto w0 = std::chrono::steady_clock::now();
    auto t = tna::diagnosis::TracePath(ctx, "Destino", PathLab::kDestination);
    trace_wall.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - w0).count());
    trace_cpu.push_back(ThreadCpuMs() - c0);
    if (!t.trace.Reached)
      std::fprintf(stderr, "trace %d did not reach: %s\n", i, t.trace.Error.c_str());
    const double g0 = ThreadCpuMs();
    auto g = tna::diagnosis::TestGateway(ctx, PathLab::kGateway);
    gateway_cpu.push_back(ThreadCpuMs() - g0);
    if (g.Received != 4)
      std::fprintf(stderr, "gateway test %d: %ld answers\n", i, static_cast<long>(g.Received));
  }
  const Figures tc = Of(trace_cpu), tw = Of(trace_wall), gc = Of(gateway_cpu);
  std::printf(
      "trace of 4 hops, %d runs: CPU median %.3f ms, p90 %.3f, max %.3f; wall median %.1f ms\n",
      traces, tc.median, tc.p90, tc.max, tw.median);
  std::printf("gateway test (4 echoes), %d runs: CPU median %.3f ms, p90 %.3f, max %.3f\n", traces,
              gc.median, gc.p90, gc.max);

  // Heap over collections that each test the gateway and trace (refresh 0: every one is due).
  tna::diagnosis::Diagnoser::Plans plans;
  plans.refresh = std::chrono::steady_clock::duration::zero();
  plans.gateway.spacing = 1ms;
  tna::diagnosis::Diagnoser diagnoser(plans);
  tna::config::Targets targets;
  targets.Ping = {{"Destino", PathLab::kDestination}, {"Borda", PathLab::kEdge}};
  tna::model::Payload payload;
  payload.Identity.DefaultGateway = PathLab::kGateway;
  for (int i = 1; i <= collections; ++i) {
    auto d = diagnoser.Diagnose(ctx, targets, payload);
    if (i == 10 || i == 100 || i == collections)
      std::printf("after %d collections with 2 traces each: heap in use %llu bytes (verdict %s)\n",
                  i, static_cast<unsigned long long>(tna::platform::ReadHeapCounts().live),
                  d.Verdict.Layer.c_str());
  }

  // Beside mtr, on the clean path and behind a queue of up to 300 ms filled by a flood.
  Beside("clean path", tna::diagnosis::TracePath(ctx, "Destino", PathLab::kDestination).trace,
         Mtr(10));
  lab.Run(PathLab::Node::kEdge, {"tc", "qdisc", "replace", "dev", "e1", "root", "tbf", "rate",
                                 "1mbit", "burst", "4kb", "latency", "300ms"});
  auto flood = std::make_unique<PathLab::Flood>(lab);
  std::this_thread::sleep_for(1s);
  // The two samplers one after the other, so neither's probes queue behind the other's.
  const auto queued = tna::diagnosis::TracePath(ctx, "Destino", PathLab::kDestination).trace;
  const auto queued_mtr = Mtr(10);
  flood.reset();
  Beside("behind a 300 ms queue", queued, queued_mtr);
  (void)lab.Clear();
  return 0;
}

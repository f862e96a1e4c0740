// Latency under load in a loopback lab (bench/speed/latency_lab.sh runs it in a namespace of
// its own): lo limited to 20 Mbit/s by a token bucket with a deep or a shallow queue, and a
// cubic download server in a child process, so the CPU figures below are the client's alone.
//
//   methods   which figure follows the queue: ping beside a libcurl download against the
//             download's own TCP_INFO (smoothed RTT, receiver RTT) and handshake times
//   agent     the reference, ping beside curl downloading the object (medians before and
//             during the download), against the speed probe's idle and loaded latency
//   cost      CPU and bytes of the samplers for one probe of the deep queue
#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "collector/probes.h"
#include "collector/speed_latency.h"
#include "support/latency_lab.h"
#include "support/subprocess.h"

namespace {

using namespace tna;
using testing::Median;
using testing::PingBeside;
using Clock = std::chrono::steady_clock;

struct Queue {
  const char* name;
  const char* tbf;  // the queue part of the tbf qdisc
};
const Queue kDeep{"deep", "latency 400ms"};
const Queue kShallow{"shallow", "limit 12kb"};

void Shape(const Queue& q) {
  std::string problem = testing::ShapeLoopback("20mbit", "8kb", q.tbf);
  if (!problem.empty()) {
    std::fprintf(stderr, "shaping lo: %s\n", problem.c_str());
    std::exit(1);
  }
}

// Starts the download server in a child process; its URL base comes back through a pipe.
std::string StartServer(pid_t& child) {
  int fds[2];
  if (pipe(fds) != 0) std::exit(1);
  child = fork();
  if (child == 0) {
    close(fds[0]);
    testing::DownloadServer server;
    std::string line = server.problem().empty() ? server.url(0) : "error " + server.problem();
    line += " " + server.congestion() + "\n";
    (void)!write(fds[1], line.data(), line.size());
    close(fds[1]);
    for (;;) pause();
  }
  close(fds[1]);
  char buf[256] = {};
  ssize_t n = read(fds[0], buf, sizeof buf - 1);
  close(fds[0]);
  std::istringstream in(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0));
  std::string url, congestion;
  in >> url >> congestion;
  if (url.empty() || url == "error") {
    std::fprintf(stderr, "download server: %s\n", buf);
    std::exit(1);
  }
  std::printf("server congestion control: %s\n", congestion.c_str());
  return url.substr(0, url.size() - 1);  // without the trailing "0"
}

// The process's CPU time, every thread included (ended ones too): the total from the
// scheduler's nanosecond accounting, the user part from getrusage (tick-based, rougher).
struct Cpu {
  double total_seconds = 0, user = 0;
  double total() const { return total_seconds; }
  Cpu operator-(const Cpu& o) const { return {total_seconds - o.total_seconds, user - o.user}; }
};

Cpu CpuNow() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return {static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9,
          static_cast<double>(u.ru_utime.tv_sec) + u.ru_utime.tv_usec / 1e6};
}

// Bytes sent on lo so far (each packet crosses lo once), from this namespace's own table.
uint64_t LoopbackBytes() {
  std::ifstream in("/proc/net/dev");
  for (std::string line; std::getline(in, line);) {
    auto colon = line.find(':');
    if (colon == std::string::npos || line.substr(0, colon).find("lo") == std::string::npos)
      continue;
    std::istringstream fields(line.substr(colon + 1));
    uint64_t v[9] = {};
    for (auto& x : v) fields >> x;
    return v[8];  // transmit bytes
  }
  return 0;
}

void Settle() { std::this_thread::sleep_for(std::chrono::seconds(1)); }

std::vector<double> PingFor(std::chrono::milliseconds d) {
  PingBeside ping("0.05");
  std::this_thread::sleep_for(d);
  return ping.Stop();
}

// --- methods -----------------------------------------------------------------------------

struct InfoSampler {
  curl_socket_t fd = CURL_SOCKET_BAD;
  Clock::time_point next{};
  std::vector<double> srtt, rcv_rtt;
  collector::SpeedLatency* handshakes;
  bool started = false;
};

int OnProgress(void* p, curl_off_t, curl_off_t now, curl_off_t, curl_off_t) {
  auto* s = static_cast<InfoSampler*>(p);
  if (now <= 0) return 0;
  if (!s->started) {
    s->started = true;
    s->handshakes->BodyStarted();
  }
  if (Clock::now() < s->next) return 0;
  s->next = Clock::now() + std::chrono::milliseconds(50);
  tcp_info info{};
  socklen_t len = sizeof info;
  if (s->fd == CURL_SOCKET_BAD || getsockopt(s->fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0)
    return 0;
  s->srtt.push_back(info.tcpi_rtt / 1000.0);
  if (info.tcpi_rcv_rtt > 0) s->rcv_rtt.push_back(info.tcpi_rcv_rtt / 1000.0);
  return 0;
}

size_t Discard(char*, size_t size, size_t n, void*) { return size * n; }

// The download's socket, as libcurl makes it.
int KeepSocket(void* p, curl_socket_t fd, curlsocktype) {
  static_cast<InfoSampler*>(p)->fd = fd;
  return CURL_SOCKOPT_OK;
}

void Methods(const std::string& base, uint64_t bytes, int rounds) {
  std::printf("\n== methods: deep queue, %llu bytes; medians in ms during the download\n",
              static_cast<unsigned long long>(bytes));
  std::printf("%-5s %10s %10s %12s %12s %8s\n", "round", "ping", "handshake", "tcpi_rtt",
              "tcpi_rcv_rtt", "seconds");
  Shape(kDeep);
  for (int round = 1; round <= rounds; ++round) {
    const std::string url = base + std::to_string(bytes);
    collector::SpeedLatency handshakes(base::Context::Background(), url);
    handshakes.SampleIdle();
    CURL* easy = curl_easy_init();
    InfoSampler s{CURL_SOCKET_BAD, {}, {}, {}, &handshakes};
    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Discard);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &s);
    curl_easy_setopt(easy, CURLOPT_SOCKOPTFUNCTION, &KeepSocket);
    curl_easy_setopt(easy, CURLOPT_SOCKOPTDATA, &s);
    PingBeside ping("0.05");
    const auto start = Clock::now();
    CURLcode rc = curl_easy_perform(easy);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const std::vector<double> replies = ping.Stop();
    handshakes.Stop();
    curl_easy_cleanup(easy);
    if (rc != CURLE_OK) std::printf("download failed: %s\n", curl_easy_strerror(rc));
    model::Result figures;
    collector::SetLatencyFigures(handshakes.samples(), figures);
    std::printf("%-5d %10.2f %10.2f %12.3f %12.2f %8.2f\n", round, Median(replies),
                figures.LoadedLatencyMS, Median(s.srtt), Median(s.rcv_rtt), seconds);
    Settle();
  }
}

// --- agent against the reference ---------------------------------------------------------

void Agent(const std::string& base, uint64_t bytes, int rounds) {
  const std::string curl = testing::FindTool("curl");
  const std::string url = base + std::to_string(bytes);
  std::printf("\n== agent against ping beside curl, %llu bytes; ms\n",
              static_cast<unsigned long long>(bytes));
  std::printf("%-8s %-5s %9s %9s %9s %9s %8s %9s %9s %7s\n", "queue", "round", "ping_idle", "idle",
              "ping_load", "loaded", "ratio", "jitter", "rpm", "seconds");
  for (const Queue* q : {&kDeep, &kShallow}) {
    Shape(*q);
    std::vector<double> ratios, idle_gaps;
    for (int round = 1; round <= rounds; ++round) {
      const double ping_idle = Median(PingFor(std::chrono::milliseconds(1000)));
      PingBeside ping("0.05");
      testing::ProgramResult r = testing::RunProgram({curl, "-s", "-o", "/dev/null", url}, "/");
      const double ping_loaded = Median(ping.Stop());
      if (r.exit_code != 0) std::printf("curl failed: %s\n", r.err.c_str());
      Settle();

      auto results =
          collector::Speed(base::Context::Background(), {{"lab", url, "", int64_t(bytes)}});
      const model::Result& a = results[0];
      if (!a.Success) std::printf("probe failed: %s\n", a.Error.c_str());
      const double ratio = ping_loaded > 0 ? a.LoadedLatencyMS / ping_loaded : 0;
      ratios.push_back(ratio);
      idle_gaps.push_back(a.IdleLatencyMS - ping_idle);
      std::printf("%-8s %-5d %9.3f %9.3f %9.2f %9.2f %8.3f %9.2f %9.0f %7.2f\n", q->name, round,
                  ping_idle, a.IdleLatencyMS, ping_loaded, a.LoadedLatencyMS, ratio,
                  a.LoadedJitterMS, a.ResponsivenessRPM, a.TotalTimeMS / 1000);
      Settle();
    }
    std::printf("%-8s median loaded/ping %.3f, median idle - ping %.3f ms\n", q->name,
                Median(ratios), Median(idle_gaps));
  }
}

// --- cost ----------------------------------------------------------------------------------

void Cost(const std::string& base, uint64_t bytes, int rounds) {
  const std::string url = base + std::to_string(bytes);
  std::printf("\n== cost on the deep queue, %llu bytes\n", static_cast<unsigned long long>(bytes));
  std::printf("%-5s %12s %12s %13s %10s %12s %10s %8s\n", "round", "probe_cpu_ms", "samp_cpu_ms",
              "samp_user_ms", "cpu_share", "samp_bytes", "handshakes", "seconds");
  Shape(kDeep);
  std::vector<double> shares, sampler_bytes;
  for (int round = 1; round <= rounds; ++round) {
    Cpu cpu = CpuNow();
    auto results =
        collector::Speed(base::Context::Background(), {{"lab", url, "", int64_t(bytes)}});
    const double probe_cpu = (CpuNow() - cpu).total();
    const double seconds = results[0].TotalTimeMS / 1000;
    Settle();

    // The samplers alone, for as long as that download lasted: every byte on lo is theirs.
    const uint64_t before = LoopbackBytes();
    cpu = CpuNow();
    collector::SpeedLatency alone(base::Context::Background(), url);
    alone.SampleIdle();
    alone.BodyStarted();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    alone.Stop();
    const Cpu sampler = CpuNow() - cpu;
    const double sampler_cpu = sampler.total();
    const uint64_t sent = LoopbackBytes() - before;
    const size_t handshakes = alone.samples().idle.size() + alone.samples().loaded.size();
    shares.push_back(sampler_cpu / probe_cpu);
    sampler_bytes.push_back(static_cast<double>(sent));
    std::printf("%-5d %12.2f %12.2f %13.2f %9.1f%% %12llu %10zu %8.2f\n", round, probe_cpu * 1000,
                sampler_cpu * 1000, sampler.user * 1000, 100 * sampler_cpu / probe_cpu,
                static_cast<unsigned long long>(sent), handshakes, seconds);
    Settle();
  }
  std::printf("median sampler CPU share %.1f%%, median sampler bytes %.0f\n", 100 * Median(shares),
              Median(sampler_bytes));
}

}  // namespace

int main(int argc, char** argv) {
  const std::string what = argc > 1 ? argv[1] : "all";
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  const uint64_t bytes = argc > 3 ? std::strtoull(argv[3], nullptr, 10) : 10'485'760;
  pid_t server = -1;
  const std::string base = StartServer(server);
  curl_global_init(CURL_GLOBAL_DEFAULT);
  if (what == "all" || what == "methods") Methods(base, bytes, rounds);
  if (what == "all" || what == "agent") Agent(base, bytes, rounds);
  if (what == "all" || what == "cost") Cost(base, bytes, rounds);
  kill(server, SIGTERM);
  waitpid(server, nullptr, 0);
  (void)testing::UnshapeLoopback();
  return 0;
}

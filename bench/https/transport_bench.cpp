// CPU of one exchange through the HTTP transport, whole process (every thread of it), per
// kind of exchange. Servers come from the environment (bench/https/run.sh starts them):
//   TNA_BENCH_HTTPS_CLOSE_URL      HTTPS, the server closes after each answer
//   TNA_BENCH_HTTPS_KEEPALIVE_URL  HTTPS, the server keeps the connection
//   TNA_BENCH_HTTP_CLOSE_URL       plain HTTP, the server closes after each answer
// The refused POST needs no server: it goes to a closed port on 127.0.0.1.
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "net/http_client.h"

namespace {

using tna::base::Context;
using tna::net::BodyMode;
using tna::net::HttpDo;
using tna::net::HttpRequest;

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// A port on 127.0.0.1 that nobody listens on.
uint16_t closedPort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// Runs `req` once per iteration; `want_ok` says whether the exchange must succeed.
void run(benchmark::State& state, const HttpRequest& req, bool want_ok) {
  const auto ctx = Context::Background();
  HttpDo(ctx, req);  // the first exchange loads what the process keeps
  int64_t connects = 0;
  for (auto _ : state) {
    auto res = HttpDo(ctx, req);
    if (static_cast<bool>(res.error) == want_ok) {
      state.SkipWithError(
          ("unexpected outcome: " + (res.error ? res.error.text() : "success")).c_str());
      break;
    }
    connects += res.connect_time.count() > 0;
  }
  state.counters["connects"] =
      benchmark::Counter(static_cast<double>(connects), benchmark::Counter::kAvgIterations);
}

HttpRequest get(const std::string& url) {
  HttpRequest r;
  r.url = url;
  r.timeout = std::chrono::seconds(10);
  r.body_mode = BodyMode::kDiscard;
  r.body_limit = 1 << 20;
  return r;
}

void BM_RefusedPost(benchmark::State& state) {
  HttpRequest r;
  r.method = "POST";
  r.url = "http://127.0.0.1:" + std::to_string(closedPort()) + "/api/v1/agent/metrics";
  r.body = std::string(3500, 'x');
  r.has_body = true;
  r.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer 0123456789abcdef"}};
  r.timeout = std::chrono::seconds(15);
  run(state, r, false);
}
BENCHMARK(BM_RefusedPost)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

void fromEnv(benchmark::State& state, const char* var) {
  const std::string url = env(var);
  if (url.empty()) return state.SkipWithError((std::string(var) + " is not set").c_str());
  run(state, get(url), true);
}

void BM_PlainGetFresh(benchmark::State& state) { fromEnv(state, "TNA_BENCH_HTTP_CLOSE_URL"); }
BENCHMARK(BM_PlainGetFresh)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

void BM_HttpsGetFresh(benchmark::State& state) { fromEnv(state, "TNA_BENCH_HTTPS_CLOSE_URL"); }
BENCHMARK(BM_HttpsGetFresh)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

void BM_HttpsGetReused(benchmark::State& state) { fromEnv(state, "TNA_BENCH_HTTPS_KEEPALIVE_URL"); }
BENCHMARK(BM_HttpsGetReused)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

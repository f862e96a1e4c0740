#include "collector/speed_latency.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include "support/http_server.h"
#include "support/netns.h"
#include "support/syn_counter.h"

namespace tna::collector {
namespace {

using base::Context;
using testing::HttpServer;
using namespace std::chrono_literals;

TEST(SpeedLatencyFigures, ResponsivenessIsRoundTripsPerMinute) {
  const struct {
    double latency_ms;
    double want;
  } cases[] = {
      {50, 1200}, {60'000, 1}, {0.5, 120'000}, {0, 0}, {-3, 0},
  };
  for (const auto& c : cases) EXPECT_DOUBLE_EQ(responsivenessRPM(c.latency_ms), c.want);
}

TEST(SpeedLatencyFigures, MediansDeviationAndMissingSamples) {
  const struct {
    std::string name;
    LatencySamples samples;
    double idle, loaded, jitter;
  } cases[] = {
      {"odd counts take the middle",
       {{3, 1, 2}, {{10, 1}, {30, 1}, {20, 1}}},
       2,
       20,
       std::sqrt(200.0 / 3)},
      {"even counts take the mean of the middle two",
       {{1, 4, 2, 3}, {{40, 50}, {10, 50}}},
       2.5,
       25,
       15},
      // The early, short stretches of a download weigh less than its later, longer ones.
      {"loaded samples count by the stretch they stand for",
       {{0.05}, {{10, 50}, {20, 50}, {100, 400}}},
       0.05,
       100,
       std::sqrt(1161.0)},
      {"one loaded sample has no spread", {{0.05}, {{80, 50}}}, 0.05, 80, 0},
      {"no loaded samples", {{0.05, 0.07}, {}}, 0.06, 0, 0},
      {"no idle samples", {{}, {{7, 2}, {9, 2}, {8, 2}}}, 0, 8, std::sqrt(2.0 / 3)},
      {"nothing at all", {}, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    model::Result r;
    r.Type = "speed";
    SetLatencyFigures(c.samples, r);
    EXPECT_DOUBLE_EQ(r.IdleLatencyMS, c.idle);
    EXPECT_DOUBLE_EQ(r.LoadedLatencyMS, c.loaded);
    EXPECT_DOUBLE_EQ(r.LoadedJitterMS, c.jitter);
    EXPECT_DOUBLE_EQ(r.ResponsivenessRPM, c.loaded > 0 ? 60'000 / c.loaded : 0);
  }
}

TEST(SpeedLatencyFigures, LoadedScheduleFitsShortAndLongDownloads) {
  const struct {
    std::chrono::nanoseconds since, want;
  } cases[] = {
      {0ns, 50ms}, {299ms, 50ms}, {300ms, 50ms}, {600ms, 100ms}, {6s, 1s}, {30s, 5s},
  };
  for (const auto& c : cases) EXPECT_EQ(NextLoadedSample(c.since), c.want) << c.since.count();

  // Handshakes sent by a download that lasts `length`.
  auto sent = [](std::chrono::nanoseconds length) {
    int n = 0;
    for (std::chrono::nanoseconds t{0}; t < length; t += NextLoadedSample(t)) ++n;
    return n;
  };
  // Enough for a median within half a second; a whole 30 s download stays a few kilobytes
  // (a handshake and its reset are four packets of about 60 to 90 bytes).
  EXPECT_GE(sent(500ms), 8);
  EXPECT_LE(sent(30s), 64);
}

class SpeedLatencyTest : public ::testing::Test {
 protected:
  void SetUp() override { TNA_REQUIRE_ISOLATED_NETWORK(); }
};

TEST_F(SpeedLatencyTest, IdleSamplesOnlyFromAHostThatAnswers) {
  HttpServer server;
  const std::string refused = "http://127.0.0.1:" + std::to_string(testing::ClosedPort()) + "/blob";
  const struct {
    std::string url;
    size_t want;
  } cases[] = {
      {server.url() + "/blob", SpeedLatency::kIdleSamples},
      {"http://localhost:" + std::to_string(server.port()) + "/", SpeedLatency::kIdleSamples},
      {refused, 0},
      {"http://nosuch.invalid/", 0},  // no address
      {"file:///etc/hosts", 0},       // no host
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    SpeedLatency latency(Context::Background(), c.url);
    latency.SampleIdle();
    ASSERT_EQ(latency.samples().idle.size(), c.want);
    for (double ms : latency.samples().idle) EXPECT_GT(ms, 0);
    // Without idle samples the loaded sampler never starts.
    latency.BodyStarted();
    if (c.want == 0) {
      std::this_thread::sleep_for(100ms);
      latency.Stop();
      EXPECT_TRUE(latency.samples().loaded.empty());
    }
  }
  // Handshakes only: the server never saw a request.
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(SpeedLatencyTest, LoadedSamplesFromBodyStartUntilStop) {
  HttpServer server;
  SpeedLatency latency(Context::Background(), server.url() + "/");
  latency.SampleIdle();
  ASSERT_FALSE(latency.samples().idle.empty());
  // Nothing runs before the body starts.
  latency.Stop();
  EXPECT_TRUE(latency.samples().loaded.empty());

  latency.BodyStarted();
  latency.BodyStarted();  // once is enough
  std::this_thread::sleep_for(300ms);
  latency.Stop();
  const auto loaded = latency.samples().loaded;
  EXPECT_FALSE(loaded.empty());
  for (const auto& s : loaded) {
    EXPECT_GT(s.ms, 0);
    EXPECT_GE(s.weight, 50);  // the first samples stand for 50 ms each
  }
  latency.Stop();  // idempotent
  EXPECT_EQ(latency.samples().loaded, loaded);
}

// A listener that accepts (and drops) connections until told to go silent; then its queue
// fills and the kernel drops every later SYN.
class Quieting {
 public:
  Quieting() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd_, kBacklog);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    acceptor_ = std::thread([this] {
      for (;;) {
        int c = accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        close(c);
        if (silent_) return;
      }
    });
  }
  ~Quieting() {
    shutdown(fd_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    for (int fd : fillers_) close(fd);
    close(fd_);
  }
  uint16_t port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  // Stops accepting and fills the queue with connections of its own.
  void GoSilent() {
    silent_ = true;
    Connect();  // the acceptor takes this one and stops
    acceptor_.join();
    for (int i = 0; i < 2 * kBacklog; ++i) Connect();
    std::this_thread::sleep_for(100ms);  // the queue is full by now
  }

 private:
  static constexpr int kBacklog = 4;

  void Connect() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(port_);
    connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fillers_.push_back(fd);
  }

  int fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> silent_{false};
  std::thread acceptor_;
  std::vector<int> fillers_;
};

TEST_F(SpeedLatencyTest, StopEndsLoadedSamplingWithHandshakesUnderWay) {
  Quieting peer;
  SpeedLatency latency(Context::Background(), peer.url());
  latency.SampleIdle();
  ASSERT_EQ(latency.samples().idle.size(), size_t{SpeedLatency::kIdleSamples});
  peer.GoSilent();
  testing::SynCounter syns(peer.port());
  ASSERT_EQ(syns.problem(), "");
  latency.BodyStarted();
  std::this_thread::sleep_for(200ms);  // a few handshakes are under way now, none can end
  latency.Stop();                      // returns only if the wait is woken
  EXPECT_TRUE(latency.samples().loaded.empty());
  EXPECT_GE(syns.attempts(), 2u);
}

}  // namespace
}  // namespace tna::collector

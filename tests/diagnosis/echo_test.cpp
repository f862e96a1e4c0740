// Echoes, the gateway test and the trace on this namespace's loopback, by either method: the
// ICMP datagram socket when net.ipv4.ping_group_range lets this group in, else UDP.
#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "diagnosis/gateway.h"
#include "diagnosis/trace.h"
#include "net/icmp_echo.h"
#include "support/netns.h"

namespace tna::diagnosis {
namespace {

using namespace std::chrono_literals;
constexpr const char* kRange = "/proc/sys/net/ipv4/ping_group_range";

// The namespace's own setting, so changing it touches nothing outside.
class EchoMethods : public ::testing::TestWithParam<net::EchoMethod> {
 protected:
  void SetUp() override {
    TNA_REQUIRE_ISOLATED_NETWORK();
    const bool icmp = GetParam() == net::EchoMethod::kIcmp;
    std::ofstream(kRange) << (icmp ? "0 2147483647\n" : "1 0\n");
  }
  void TearDown() override { std::ofstream(kRange) << "0 2147483647\n"; }
};

TEST_P(EchoMethods, LoopbackAnswersEveryEcho) {
  auto socket = net::EchoSocket::Open("127.0.0.1", 1s);
  ASSERT_TRUE(socket) << socket.error().text();
  EXPECT_EQ(socket->method(), GetParam());
  for (uint16_t id : {7, 3, 12}) ASSERT_FALSE(socket->Send(id, 64));
  // Sent twice: the first one counts, and no second answer comes.
  ASSERT_FALSE(socket->Send(3, 64));
  std::vector<uint16_t> ids;
  const auto until = net::EchoSocket::Clock::now() + 2s;
  while (ids.size() < 3 && net::EchoSocket::Clock::now() < until) {
    auto answers = socket->Receive(base::Context::Background(), until);
    ASSERT_TRUE(answers) << answers.error().text();
    for (const auto& a : *answers) {
      EXPECT_EQ(a.kind, net::EchoAnswer::Kind::kReply);
      EXPECT_EQ(a.from, "127.0.0.1");
      EXPECT_GT(a.rtt.count(), 0);
      ids.push_back(a.id);
    }
  }
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(ids, (std::vector<uint16_t>{3, 7, 12}));
  auto more = socket->Receive(base::Context::Background(), net::EchoSocket::Clock::now() + 100ms);
  ASSERT_TRUE(more);
  EXPECT_TRUE(more->empty());
}

TEST_P(EchoMethods, GatewayTestOnLoopback) {
  const model::GatewayTest g = TestGateway(base::Context::Background(), "127.0.0.1");
  EXPECT_EQ(g.Error, "");
  EXPECT_EQ(g.Method, GetParam() == net::EchoMethod::kIcmp ? "icmp" : "udp");
  EXPECT_EQ(g.Sent, 4);
  EXPECT_EQ(g.Received, 4);
  EXPECT_EQ(g.PacketLoss, 0);
  EXPECT_GT(g.MinLatencyMS, 0);
  EXPECT_LE(g.MinLatencyMS, g.LatencyMS);
  EXPECT_LE(g.LatencyMS, g.MaxLatencyMS);
}

TEST_P(EchoMethods, TraceOfLoopbackIsOneHopReached) {
  const TraceOutcome t = TracePath(base::Context::Background(), "Loopback", "127.0.0.1");
  EXPECT_EQ(t.trace.Error, "");
  EXPECT_FALSE(t.lookup_failed);
  EXPECT_TRUE(t.trace.Reached);
  EXPECT_EQ(t.trace.Address, "127.0.0.1");
  ASSERT_TRUE(t.trace.Hops);
  ASSERT_EQ(t.trace.Hops->size(), 1u);
  const model::PathHop& h = t.trace.Hops->front();
  EXPECT_EQ(h.TTL, 1);
  EXPECT_EQ(h.Address, "127.0.0.1");
  EXPECT_EQ(h.Sent, 3);
  EXPECT_EQ(h.Received, 3);
  EXPECT_FALSE(h.ProviderEdge) << "loopback is no provider";
}

INSTANTIATE_TEST_SUITE_P(, EchoMethods,
                         ::testing::Values(net::EchoMethod::kIcmp, net::EchoMethod::kUdp),
                         [](const auto& info) { return net::EchoMethodName(info.param); });

TEST(Echo, RefusesWhatIsNoAddress) {
  for (const char* bad : {"", "localhost", "1.2.3", "::g"}) {
    auto s = net::EchoSocket::Open(bad, 1s);
    ASSERT_FALSE(s) << bad;
    EXPECT_EQ(s.error().text(), std::string("echo ") + bad + ": not an IP address");
  }
}

// Nothing is in flight, and the wait has no end of its own: only the stop can end it.
TEST(Echo, StopEndsAWait) {
  TNA_REQUIRE_ISOLATED_NETWORK();
  auto socket = net::EchoSocket::Open("127.0.0.1", 1s);
  ASSERT_TRUE(socket) << socket.error().text();
  base::Context stop = base::Context::Background().WithCancel();
  std::thread canceller([&] {
    std::this_thread::sleep_for(50ms);
    stop.Cancel();
  });
  auto answers = socket->Receive(stop, net::EchoSocket::Clock::time_point::max());
  canceller.join();
  ASSERT_FALSE(answers);
  EXPECT_EQ(answers.error().kind(), base::ErrorKind::kCanceled);
}

TEST(Trace, UnresolvableNameIsALookupFailure) {
  TNA_REQUIRE_ISOLATED_NETWORK();
  const TraceOutcome t = TracePath(base::Context::Background(), "Nowhere", "nowhere.invalid");
  EXPECT_TRUE(t.lookup_failed);
  EXPECT_NE(t.trace.Error.find("lookup nowhere.invalid"), std::string::npos) << t.trace.Error;
  EXPECT_FALSE(t.trace.Hops);
}

}  // namespace
}  // namespace tna::diagnosis

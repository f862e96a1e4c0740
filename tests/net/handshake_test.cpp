// Built for Linux and for Windows (run under Wine): loopback peers only, made with Asio.
#include "net/handshake.h"

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

namespace tna::net {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using Clock = HandshakeTimer::Clock;
using namespace std::chrono_literals;

std::string Address(const tcp::acceptor& a) {
  return "127.0.0.1:" + std::to_string(a.local_endpoint().port());
}

// Ends of every handshake under way (at most `count`), waiting as long as it takes.
std::vector<HandshakeTimer::Outcome> Collect(HandshakeTimer& timer, size_t count) {
  std::vector<HandshakeTimer::Outcome> all;
  while (all.size() < count) {
    for (auto& o : timer.Wait(base::Context::Background(), Clock::time_point::max()))
      all.push_back(std::move(o));
  }
  return all;
}

class HandshakeTimerTest : public ::testing::Test {
 protected:
  // A listener that never accepts: the kernel completes handshakes on its own.
  tcp::acceptor Listening() { return tcp::acceptor(io_, {asio::ip::address_v4::loopback(), 0}); }

  // A port bound but not listening: connects to it are refused.
  tcp::acceptor Refusing() {
    tcp::acceptor a(io_);
    a.open(tcp::v4());
    a.bind({asio::ip::address_v4::loopback(), 0});
    return a;
  }

  // A listener whose queue is full: the kernel drops further SYNs, so a handshake hangs.
  // Empty when the system does not behave so.
  std::optional<tcp::acceptor> Silent() {
    tcp::acceptor a(io_);
    a.open(tcp::v4());
    a.bind({asio::ip::address_v4::loopback(), 0});
    a.listen(0);
    auto filler = std::make_unique<tcp::socket>(io_);
    boost::system::error_code ec;
    filler->connect(a.local_endpoint(), ec);
    if (ec) return std::nullopt;
    fillers_.push_back(std::move(filler));
    // Check: a handshake now does not end within a while.
    auto probe = HandshakeTimer::Open(Address(a));
    if (!probe || probe->Start()) return std::nullopt;
    if (!probe->Wait(base::Context::Background(), Clock::now() + 300ms).empty())
      return std::nullopt;
    return a;
  }

  asio::io_context io_;
  std::vector<std::unique_ptr<tcp::socket>> fillers_;
};

TEST_F(HandshakeTimerTest, TimesHandshakesUnderWayTogether) {
  tcp::acceptor peer = Listening();
  auto timer = HandshakeTimer::Open(Address(peer));
  ASSERT_TRUE(timer) << timer.error().text();
  for (int i = 0; i < 3; ++i) ASSERT_FALSE(timer->Start());
  EXPECT_EQ(timer->Pending(), 3u);
  const auto ended = Collect(*timer, 3);
  ASSERT_EQ(ended.size(), 3u);
  for (const auto& o : ended) {
    EXPECT_FALSE(o.error) << o.error.text();
    EXPECT_GT(o.time.count(), 0);
  }
  EXPECT_EQ(timer->Pending(), 0u);
  // The timer goes on after a round.
  ASSERT_FALSE(timer->Start());
  EXPECT_FALSE(Collect(*timer, 1).front().error);
}

TEST_F(HandshakeTimerTest, RefusedHandshakeEndsWithAnError) {
  tcp::acceptor closed = Refusing();
  auto timer = HandshakeTimer::Open(Address(closed));
  ASSERT_TRUE(timer) << timer.error().text();
  ASSERT_FALSE(timer->Start());
  const auto ended = Collect(*timer, 1);
  ASSERT_EQ(ended.size(), 1u);
  ASSERT_TRUE(ended[0].error);
  EXPECT_EQ(ended[0].error.text().rfind("dial tcp " + Address(closed) + ": ", 0), 0u)
      << ended[0].error.text();
  EXPECT_EQ(timer->Pending(), 0u);
}

TEST_F(HandshakeTimerTest, CancellationEndsTheWaitAtOnce) {
  auto silent = Silent();
  if (!silent) GTEST_SKIP() << "this system does not drop SYNs at a full listen queue";
  auto timer = HandshakeTimer::Open(Address(*silent));
  ASSERT_TRUE(timer) << timer.error().text();
  ASSERT_FALSE(timer->Start());
  base::Context stop = base::Context::Background().WithCancel();
  std::thread stopper([&] {
    std::this_thread::sleep_for(50ms);
    stop.Cancel();
  });
  // Only the cancellation can end this wait.
  const auto ended = timer->Wait(stop, Clock::time_point::max());
  stopper.join();
  EXPECT_TRUE(ended.empty());
  EXPECT_EQ(timer->Pending(), 1u);
  // An ended context does not wait at all.
  EXPECT_TRUE(timer->Wait(stop, Clock::time_point::max()).empty());
}

TEST_F(HandshakeTimerTest, LimitOfHandshakesUnderWay) {
  auto silent = Silent();
  if (!silent) GTEST_SKIP() << "this system does not drop SYNs at a full listen queue";
  auto timer = HandshakeTimer::Open(Address(*silent));
  ASSERT_TRUE(timer) << timer.error().text();
  for (size_t i = 0; i < HandshakeTimer::kMaxPending; ++i) ASSERT_FALSE(timer->Start()) << i;
  EXPECT_TRUE(timer->Start());
  EXPECT_EQ(timer->Pending(), HandshakeTimer::kMaxPending);
}

TEST(HandshakeTimerAddress, OnlyNumericHostAndPort) {
  const struct {
    std::string address;
    bool ok;
  } cases[] = {
      {"127.0.0.1:80", true}, {"[::1]:443", true}, {"localhost:80", false},  // no name lookups here
      {"127.0.0.1", false},   {"::1:80", false},   {"", false},
  };
  for (const auto& c : cases) {
    auto timer = HandshakeTimer::Open(c.address);
    EXPECT_EQ(static_cast<bool>(timer), c.ok) << c.address;
  }
}

}  // namespace
}  // namespace tna::net

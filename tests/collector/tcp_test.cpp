#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <chrono>
#include <future>
#include <thread>

#include "collector/probes.h"
#include "support/http_server.h"
#include "support/netns.h"

namespace tna::collector {
namespace {

using base::Context;
using boost::asio::ip::tcp;

// A listener on a loopback address; connections wait in its queue, never accepted.
struct Listener {
  explicit Listener(const char* address, int backlog = 16)
      : acceptor(io, tcp::endpoint(boost::asio::ip::make_address(address), 0)) {
    acceptor.listen(backlog);
  }
  uint16_t port() const { return acceptor.local_endpoint().port(); }
  boost::asio::io_context io;
  tcp::acceptor acceptor;
};

model::Result tcpOne(const Context& ctx, const std::string& host, int64_t port) {
  auto results = TCP(ctx, {{"t", host, port}});
  EXPECT_EQ(results.size(), 1u);
  return results.at(0);
}

TEST(TCPProbe, ConnectsOrReportsTheDialError) {
  TNA_REQUIRE_ISOLATED_NETWORK();
  Listener v4("127.0.0.1");
  Listener v6("::1");
  const uint16_t closed = testing::ClosedPort();
  const std::string p4 = std::to_string(v4.port()), p6 = std::to_string(v6.port()),
                    pc = std::to_string(closed);
  struct Case {
    std::string host;
    int64_t port;
    std::string target;
    std::string error;  // empty: success
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", v4.port(), "127.0.0.1:" + p4, ""},
      {"localhost", v4.port(), "localhost:" + p4, ""},
      {"[::1]", v6.port(), "[::1]:" + p6, ""},
      {"127.0.0.1", closed, "127.0.0.1:" + pc,
       "dial tcp 127.0.0.1:" + pc + ": connect: connection refused"},
      {"[::1]", closed, "[::1]:" + pc, "dial tcp [::1]:" + pc + ": connect: connection refused"},
      {"::1", v6.port(), "::1:" + p6,
       "dial tcp: address ::1:" + p6 + ": too many colons in address"},
      {"[::1", 80, "[::1:80", "dial tcp: address [::1:80: missing ']' in address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto got = tcpOne(Context::Background(), c.host, c.port);
    model::Result want;
    want.Type = "tcp";
    want.Name = "t";
    want.Target = c.target;
    want.Success = c.error.empty();
    want.Error = c.error;
    want.ConnectTimeMS = got.ConnectTimeMS;
    EXPECT_EQ(got, want);
  }
}

TEST(TCPProbe, RefusedConnectStillCarriesItsTime) {
  TNA_REQUIRE_ISOLATED_NETWORK();
  auto got = tcpOne(Context::Background(), "127.0.0.1", testing::ClosedPort());
  EXPECT_FALSE(got.Success);
  EXPECT_GT(got.ConnectTimeMS, 0);
}

TEST(TCPProbe, UnresolvableHost) {
  TNA_REQUIRE_ISOLATED_NETWORK();
  auto got = tcpOne(Context::Background(), "nosuch.invalid", 80);
  EXPECT_FALSE(got.Success);
  EXPECT_EQ(got.Target, "nosuch.invalid:80");
  EXPECT_TRUE(got.Error.starts_with("dial tcp: lookup nosuch.invalid: ")) << got.Error;
}

// A listener with a full queue drops further SYNs, so a connect to it hangs.
struct SilentListener {
  SilentListener() : listener("127.0.0.1", 0), filler(listener.io) {
    filler.connect(tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), listener.port()));
  }
  Listener listener;
  tcp::socket filler;
};

TEST(TCPProbe, HangingConnectEndsWithTheContext) {
  TNA_REQUIRE_ISOLATED_NETWORK();
  SilentListener silent;
  const std::string addr = "127.0.0.1:" + std::to_string(silent.listener.port());

  // A short deadline stands in for the 5 s dial timeout.
  auto timed_out = tcpOne(Context::Background().WithTimeout(std::chrono::milliseconds(200)),
                          "127.0.0.1", silent.listener.port());
  EXPECT_EQ(timed_out.Error, "dial tcp " + addr + ": i/o timeout");

  // Cancelled while the connect is pending: the poll must wake, not wait for the 5 s.
  Context stop = Context::Background().WithCancel();
  auto pending = std::async(std::launch::async,
                            [&] { return tcpOne(stop, "127.0.0.1", silent.listener.port()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  stop.Cancel();
  auto cancelled = pending.get();
  EXPECT_FALSE(cancelled.Success);
  EXPECT_EQ(cancelled.Error, "dial tcp " + addr + ": context canceled");
}

TEST(TCPProbe, CancelledBeforeStart) {
  Context stop = Context::Background().WithCancel();
  stop.Cancel();
  auto results = TCP(stop, {{"a", "127.0.0.1", 9}, {"b", "localhost", 9}});
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].Error, "dial tcp 127.0.0.1:9: context canceled");
  EXPECT_EQ(results[1].Error, "dial tcp: lookup localhost: context canceled");
  EXPECT_TRUE(TCP(stop, {}).empty());
}

}  // namespace
}  // namespace tna::collector

// The connection cap of the HTTP listener, against a real listener on loopback with a
// header time limit long enough that only the cap can close a connection during a test.
#include "dashboard/http_listener.h"

#include <thread>
#include <vector>

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>

#include "dashboard/dashboard_fixture.h"

namespace tna::dashboard::testing {
namespace {

class ListenerCapTest : public ::testing::Test {
 protected:
  void SetUp() override { TNA_REQUIRE_ISOLATED_NETWORK(); }

  void Start(size_t maxConnections) {
    port = FreePort();
    auto target = ResolveListenAddress("127.0.0.1:" + std::to_string(port));
    ASSERT_TRUE(target) << target.error().text();
    auto opened = HttpListener::Open(
        serverIO, *target,
        [](const Request&) { return Response{.contentType = "text/plain", .body = "ok"}; },
        ListenerLimits{.maxConnections = maxConnections, .headerTimeout = std::chrono::hours(1)});
    ASSERT_TRUE(opened) << opened.error().text();
    listener = *opened;
    listener->Start();
    serverThread = std::thread([this] { serverIO.run(); });
  }

  void TearDown() override {
    if (!serverThread.joinable()) return;
    asio::post(serverIO, [this] {
      listener->Close();
      serverIO.stop();
    });
    serverThread.join();
  }

  // A connection that has made one request and read its answer, then stays idle.
  tcp::socket Answered() {
    tcp::socket s = Connect(io, port);
    EXPECT_EQ(Ask(s), 200u);
    return s;
  }
  unsigned Ask(tcp::socket& s) {
    beast::flat_buffer buffer;
    return Exchange(s, buffer, http::verb::get, "/", "127.0.0.1").status;
  }
  // A connection whose request headers never end.
  tcp::socket Stalled() {
    tcp::socket s = Connect(io, port);
    asio::write(s, asio::buffer(std::string("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: ")));
    return s;
  }

  asio::io_context serverIO;
  std::shared_ptr<HttpListener> listener;
  std::thread serverThread;
  asio::io_context io;  // the clients'
  uint16_t port = 0;
};

TEST_F(ListenerCapTest, AtTheCapTheLongestIdleConnectionMakesRoom) {
  Start(3);
  tcp::socket a = Answered(), b = Answered(), c = Answered();
  EXPECT_EQ(Ask(a), 200u);  // a is now the most recently active

  tcp::socket d = Answered();
  EXPECT_EQ(ReadUntilClosed(b), asio::error::eof);
  EXPECT_TRUE(StillOpen(a));
  EXPECT_TRUE(StillOpen(c));

  tcp::socket e = Answered();
  EXPECT_EQ(ReadUntilClosed(c), asio::error::eof);
  for (tcp::socket* s : {&a, &d, &e}) EXPECT_EQ(Ask(*s), 200u);
}

TEST_F(ListenerCapTest, StalledHeadersCannotLockOutANewRequest) {
  Start(3);
  tcp::socket s1 = Stalled(), s2 = Stalled(), s3 = Stalled();

  tcp::socket fresh = Answered();
  std::string received;
  EXPECT_EQ(ReadUntilClosed(s1, &received), asio::error::eof);
  EXPECT_EQ(received, "") << "a cut-off request gets no answer";
  EXPECT_TRUE(StillOpen(s2));
  EXPECT_TRUE(StillOpen(s3));
}

TEST_F(ListenerCapTest, AFloodKeepsOnlyTheCapOpen) {
  constexpr size_t kCap = 4, kFlood = 40;
  Start(kCap);
  std::vector<tcp::socket> flood;
  for (size_t i = 0; i < kFlood; ++i) flood.push_back(i % 2 ? Answered() : Stalled());
  // Each one accepted closed the stalest before it; the last arrivals remain.
  for (size_t i = 0; i < kFlood; ++i) {
    if (i < kFlood - kCap) {
      EXPECT_EQ(ReadUntilClosed(flood[i]), asio::error::eof) << i;
    } else {
      EXPECT_TRUE(StillOpen(flood[i])) << i;
    }
  }
  tcp::socket fresh = Answered();
  EXPECT_EQ(ReadUntilClosed(flood[kFlood - kCap]), asio::error::eof);
}

}  // namespace
}  // namespace tna::dashboard::testing

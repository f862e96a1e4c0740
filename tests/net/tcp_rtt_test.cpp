#include "net/tcp_rtt_linux.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>

namespace tna::net {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

TEST(HandshakeRoundTrip, KernelFigureOfAConnectedSocketOnly) {
  asio::io_context io;
  tcp::acceptor listener(io, {asio::ip::address_v4::loopback(), 0});

  tcp::socket fresh(io);
  fresh.open(tcp::v4());
  EXPECT_FALSE(HandshakeRoundTrip(fresh.native_handle())) << "no handshake yet";

  tcp::socket client(io);
  const auto start = std::chrono::steady_clock::now();
  client.connect(listener.local_endpoint());
  const auto seen = std::chrono::steady_clock::now() - start;
  const auto rtt = HandshakeRoundTrip(client.native_handle());
  ASSERT_TRUE(rtt) << "the kernel keeps a round trip for a connected socket";
  EXPECT_GT(rtt->count(), 0);
  // The kernel's figure lies inside the time the connect call took.
  EXPECT_LE(*rtt, seen);

  EXPECT_FALSE(HandshakeRoundTrip(-1));
}

}  // namespace
}  // namespace tna::net

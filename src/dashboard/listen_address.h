#pragma once

#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "platform/error.h"

namespace tna::dashboard {

// Where the dashboard listens.
struct ListenTarget {
  boost::asio::ip::tcp::endpoint endpoint;
  // An empty host: every interface, IPv6 and IPv4 alike where the system allows.
  bool allInterfaces = false;
  // The text listener errors name: "127.0.0.1:9090", "[::1]:9090", ":9090".
  std::string display;
};

// Resolves "host:port" ("127.0.0.1:9090", "[::1]:9090", "localhost:9090", ":9090"). A host
// name is looked up and its first IPv4 address taken when it has one. Errors read
// "listen tcp: address 127.0.0.1: missing port in address" and the like.
Expected<ListenTarget> ResolveListenAddress(const std::string& addr);

// Whether the address is a loopback one (127.0.0.0/8, ::1, or IPv4 loopback mapped into IPv6).
bool IsLoopback(const boost::asio::ip::address& a);

}  // namespace tna::dashboard

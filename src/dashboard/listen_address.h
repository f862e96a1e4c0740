#pragma once

#include <optional>
#include <string>

#include <boost/asio/ip/tcp.hpp>

#include "base/error.h"

namespace tna::dashboard {

// Where the dashboard listens.
struct ListenTarget {
  boost::asio::ip::tcp::endpoint endpoint;
  // An empty host: every interface, IPv6 and IPv4 alike where the system allows.
  bool allInterfaces = false;
  // The text listener errors name: "127.0.0.1:9090", "[::1]:9090", ":9090".
  std::string display;
};

// What "host:port" says before anything is looked up.
struct ListenAddress {
  std::string host;  // without the brackets of an IPv6 literal; empty: every interface
  std::string port;  // as written
  std::optional<boost::asio::ip::address> literal;  // the host, when it is an address
  std::optional<unsigned short> portNumber;         // the port, when it is digits ("" is 0)
};

// Splits and checks "host:port" without any lookup; errors as ResolveListenAddress gives them.
base::Expected<ListenAddress> ParseListenAddress(const std::string& addr);

// Resolves "host:port" ("127.0.0.1:9090", "[::1]:9090", "localhost:9090", ":9090"). A host
// name is looked up and its first IPv4 address taken when it has one. Errors read
// "listen tcp: address 127.0.0.1: missing port in address" and the like.
base::Expected<ListenTarget> ResolveListenAddress(const std::string& addr);

// Whether the address is a loopback one (127.0.0.0/8, ::1, or IPv4 loopback mapped into IPv6).
bool IsLoopback(const boost::asio::ip::address& a);

}  // namespace tna::dashboard

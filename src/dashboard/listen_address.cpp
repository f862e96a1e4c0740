#include "dashboard/listen_address.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include <boost/asio/io_context.hpp>

namespace tna::dashboard {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

Error AddrError(const std::string& addr, const std::string& why) {
  return Error("listen tcp: address " + addr + ": " + why);
}

// Splits "host:port", "[host]:port" and ":port"; the port may be empty.
Error SplitHostPort(const std::string& addr, std::string& host, std::string& port) {
  auto colon = addr.rfind(':');
  if (colon == std::string::npos) return AddrError(addr, "missing port in address");
  size_t noOpen = 0, noClose = 0;  // where stray brackets are looked for
  if (addr[0] == '[') {
    auto end = addr.find(']');
    if (end == std::string::npos) return AddrError(addr, "missing ']' in address");
    if (end + 1 == addr.size()) return AddrError(addr, "missing port in address");
    if (end + 1 != colon) {
      return AddrError(addr, addr[end + 1] == ':' ? "too many colons in address" : "missing port in address");
    }
    host = addr.substr(1, end - 1);
    noOpen = 1;
    noClose = end + 1;
  } else {
    host = addr.substr(0, colon);
    if (host.find(':') != std::string::npos) return AddrError(addr, "too many colons in address");
  }
  if (addr.find('[', noOpen) != std::string::npos) return AddrError(addr, "unexpected '[' in address");
  if (addr.find(']', noClose) != std::string::npos) return AddrError(addr, "unexpected ']' in address");
  port = addr.substr(colon + 1);
  return Error();
}

Expected<unsigned short> ParsePort(const std::string& port) {
  if (port.empty()) return static_cast<unsigned short>(0);
  if (std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    unsigned long v = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), v);
    if (ec != std::errc() || v > 65535) return Fail(AddrError(port, "invalid port"));
    return static_cast<unsigned short>(v);
  }
  // A service name such as "http".
  asio::io_context io;
  tcp::resolver resolver(io);
  boost::system::error_code ec;
  auto results = resolver.resolve(tcp::v4(), "0.0.0.0", port,
                                  tcp::resolver::numeric_host | tcp::resolver::passive, ec);
  if (ec || results.empty()) return Fail(Error("listen tcp: lookup tcp/" + port + ": unknown port"));
  return results.begin()->endpoint().port();
}

std::optional<asio::ip::address> ParseLiteral(const std::string& host) {
  boost::system::error_code ec;
  auto a = asio::ip::make_address(host, ec);
  if (ec) return std::nullopt;
  return a;
}

Expected<asio::ip::address> LookupHost(const std::string& host) {
  asio::io_context io;
  tcp::resolver resolver(io);
  boost::system::error_code ec;
  auto results = resolver.resolve(host, "", ec);
  if (ec == asio::error::host_not_found || ec == asio::error::host_not_found_try_again ||
      (!ec && results.empty())) {
    return Fail(Error("listen tcp: lookup " + host + ": no such host"));
  }
  if (ec) return Fail(Error("listen tcp: lookup " + host + ": " + ec.message()));
  for (const auto& r : results) {
    if (r.endpoint().address().is_v4()) return r.endpoint().address();
  }
  return results.begin()->endpoint().address();
}

}  // namespace

bool IsLoopback(const asio::ip::address& a) {
  if (a.is_v4()) return a.to_v4().is_loopback();
  auto v6 = a.to_v6();
  if (v6.is_v4_mapped()) return asio::ip::make_address_v4(asio::ip::v4_mapped, v6).is_loopback();
  return v6.is_loopback();
}

Expected<ListenTarget> ResolveListenAddress(const std::string& addr) {
  std::string host, port;
  if (Error err = SplitHostPort(addr, host, port)) return Fail(std::move(err));
  auto portNumber = ParsePort(port);
  if (!portNumber) return Fail(portNumber.error());

  ListenTarget t;
  if (host.empty()) {
    t.allInterfaces = true;
    t.endpoint = tcp::endpoint(tcp::v6(), *portNumber);
    t.display = ":" + std::to_string(*portNumber);
    return t;
  }
  asio::ip::address address;
  if (auto literal = ParseLiteral(host)) {
    address = *literal;
  } else {
    auto looked = LookupHost(host);
    if (!looked) return Fail(looked.error());
    address = *looked;
  }
  t.endpoint = tcp::endpoint(address, *portNumber);
  t.allInterfaces = address.is_unspecified() && address.is_v6();
  t.display = address.is_v6() ? "[" + address.to_string() + "]:" + std::to_string(*portNumber)
                              : address.to_string() + ":" + std::to_string(*portNumber);
  return t;
}

}  // namespace tna::dashboard

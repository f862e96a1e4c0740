/*
 * Turns "host:port" text into an endpoint to bind. The text is split and checked first, then a
 * named port is looked up, and last a named host, so malformed text is reported without a resolver
 * call. Lookups block the caller. Failures come back as error values whose text starts with
 * "listen tcp:".
 */
#include "dashboard/listen_address.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <limits>
#include <optional>

#include <boost/asio/io_context.hpp>

namespace tna::dashboard {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

base::Error AddrError(const std::string& addr, const std::string& why) {
  return base::Error("listen tcp: address " + addr + ": " + why);
}

// Splits "host:port", "[host]:port" and ":port"; the port may be empty.
base::Error SplitHostPort(const std::string& addr, std::string& host, std::string& port) {
  // The last colon separates the port; any earlier one has to be inside brackets. An empty address
  // has none and fails just below.
  auto colon = addr.rfind(':');
  if (colon == std::string::npos) return AddrError(addr, "missing port in address");
  size_t noOpen = 0, noClose = 0;  // where stray brackets are looked for
  if (addr[0] == '[') {
    auto end = addr.find(']');
    if (end == std::string::npos) return AddrError(addr, "missing ']' in address");
    if (end + 1 == addr.size()) return AddrError(addr, "missing port in address");
    // In "[::1]:9090" the bracket is at 4 and the last colon at 5. "[::1]:90:90" has its last
    // colon at 8 and gets "too many colons"; "[::1]x:90" gets "missing port".
    if (end + 1 != colon) {
      return AddrError(
          addr, addr[end + 1] == ':' ? "too many colons in address" : "missing port in address");
    }
    host = addr.substr(1, end - 1);
    // The searches below skip the legitimate pair: '[' is sought from 1 on, ']' from just after
    // the closing one. "[[::1]:90" is therefore refused.
    noOpen = 1;
    noClose = end + 1;
  } else {
    host = addr.substr(0, colon);
    // An IPv6 address without brackets ends here: "::1:9090" would leave "::1" as the host.
    if (host.find(':') != std::string::npos) return AddrError(addr, "too many colons in address");
  }
  if (addr.find('[', noOpen) != std::string::npos)
    return AddrError(addr, "unexpected '[' in address");
  if (addr.find(']', noClose) != std::string::npos)
    return AddrError(addr, "unexpected ']' in address");
  port = addr.substr(colon + 1);
  return base::Error();
}

// A service name such as "http".
base::Expected<unsigned short> LookupPort(const std::string& port) {
  asio::io_context io;
  tcp::resolver resolver(io);
  boost::system::error_code ec;
  // The fixed numeric host means that only the service name is looked up, not a host.
  auto results = resolver.resolve(tcp::v4(), "0.0.0.0", port,
                                  tcp::resolver::numeric_host | tcp::resolver::passive, ec);
  if (ec || results.empty())
    return base::Fail(base::Error("listen tcp: lookup tcp/" + port + ": unknown port"));
  return results.begin()->endpoint().port();
}

std::optional<asio::ip::address> ParseLiteral(const std::string& host) {
  boost::system::error_code ec;
  auto a = asio::ip::make_address(host, ec);
  // Not an error: the host, say "localhost", is then treated as a name.
  if (ec) return std::nullopt;
  // The reader takes a zone number beyond 32 bits (or a negative one) as it overflows; the
  // socket would keep a cut-off zone and the display another. Such a number names no interface.
  if (a.is_v6() && a.to_v6().scope_id() > std::numeric_limits<uint32_t>::max()) {
    auto v6 = a.to_v6();
    v6.scope_id(0);
    return v6;
  }
  return a;
}

base::Expected<asio::ip::address> LookupHost(const std::string& host) {
  asio::io_context io;
  tcp::resolver resolver(io);
  boost::system::error_code ec;
  auto results = resolver.resolve(host, "", ec);
  // A lookup that succeeds with no results is reported like an unknown name, so the code below can
  // rely on at least one entry.
  if (ec == asio::error::host_not_found || ec == asio::error::host_not_found_try_again ||
      (!ec && results.empty())) {
    return base::Fail(base::Error("listen tcp: lookup " + host + ": no such host"));
  }
  if (ec) return base::Fail(base::Error("listen tcp: lookup " + host + ": " + ec.message()));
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

base::Expected<ListenAddress> ParseListenAddress(const std::string& addr) {
  ListenAddress a;
  if (base::Error err = SplitHostPort(addr, a.host, a.port)) return base::Fail(std::move(err));
  // Tested first because all_of is true for an empty string, and from_chars would then find no
  // number. Binding to port 0 lets the system choose a free port.
  if (a.port.empty()) {
    a.portNumber = 0;
  } else if (std::all_of(a.port.begin(), a.port.end(),
                         [](char c) { return c >= '0' && c <= '9'; })) {
    unsigned long v = 0;
    auto [end, ec] = std::from_chars(a.port.data(), a.port.data() + a.port.size(), v);
    // Both checks are needed: 70000 parses but exceeds the range, while a much longer number fails
    // in from_chars. The error names the port alone, not the whole address.
    if (ec != std::errc() || v > 65535) return base::Fail(AddrError(a.port, "invalid port"));
    a.portNumber = static_cast<unsigned short>(v);
  }
  if (!a.host.empty()) a.literal = ParseLiteral(a.host);
  return a;
}

base::Expected<ListenTarget> ResolveListenAddress(const std::string& addr) {
  auto parsed = ParseListenAddress(addr);
  if (!parsed) return base::Fail(parsed.error());
  // Parsing leaves portNumber unset for a service name such as "http"; only then is a lookup made.
  auto portNumber = parsed->portNumber ? base::Expected<unsigned short>(*parsed->portNumber)
                                       : LookupPort(parsed->port);
  if (!portNumber) return base::Fail(portNumber.error());

  ListenTarget t;
  if (parsed->host.empty()) {
    t.allInterfaces = true;
    // The IPv6 wildcard address; the listener switches to IPv4 when the system has no IPv6.
    t.endpoint = tcp::endpoint(tcp::v6(), *portNumber);
    t.display = ":" + std::to_string(*portNumber);
    return t;
  }
  asio::ip::address address;
  if (parsed->literal) {
    address = *parsed->literal;
  } else {
    auto looked = LookupHost(parsed->host);
    if (!looked) return base::Fail(looked.error());
    address = *looked;
  }
  t.endpoint = tcp::endpoint(address, *portNumber);
  t.allInterfaces = address.is_unspecified() && address.is_v6();
  t.display = address.is_v6() ? "[" + address.to_string() + "]:" + std::to_string(*portNumber)
                              : address.to_string() + ":" + std::to_string(*portNumber);
  return t;
}

}  // namespace tna::dashboard

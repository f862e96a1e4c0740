/*
 * Opens a TCP connection by trying the addresses of a host one after another until one accepts.
 * DialTCP splits the address text, turns a numeric host straight into an endpoint or looks the
 * name up, then gives each attempt a share of the time left. A single context limits both the
 * lookup and the attempts, and cancelling it signals the waker passed to them. When all attempts
 * fail, the first error is reported. The resulting handle belongs to the TcpConn, which closes it
 * when destroyed.
 */
#include "net/dial.h"

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

#include "net/dial_sys.h"
#include "net/resolver.h"

namespace tna::net {

// The source is left with kNoHandle, so only one object closes the socket.
TcpConn::TcpConn(TcpConn&& other) noexcept : handle_(std::exchange(other.handle_, kNoHandle)) {}

TcpConn& TcpConn::operator=(TcpConn&& other) noexcept {
  // Without this test a self-move would close the connection it is meant to keep.
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, kNoHandle);
  }
  return *this;
}

TcpConn::~TcpConn() { Close(); }

void TcpConn::Close() {
  // The handle is cleared as it is passed on, so a second Close does nothing.
  if (handle_ != kNoHandle) dialsys::CloseSocket(std::exchange(handle_, kNoHandle));
}

namespace dialsys {

std::string EndedText(const base::Context& ctx) {
  base::Error why = ctx.Err();
  // A context without an error also reads as a timeout.
  if (!why || why.kind() == base::ErrorKind::kDeadlineExceeded) return "i/o timeout";
  return why.text();
}

}  // namespace dialsys

namespace {

using dialsys::Clock;
using dialsys::Endpoint;

bool ValidPort(const std::string& port) {
  if (port.empty() || port.size() > 5 ||
      !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); })) {
    return false;
  }
  // The length limit above keeps stoi from overflowing; port 0 passes.
  return std::stoi(port) <= 65535;
}

// Each address gets the time left divided by the addresses left, but at least 2 s where that
// much is left, so one silent address cannot use up the time of the others.
Clock::time_point PartialDeadline(Clock::time_point now, Clock::time_point deadline, size_t left) {
  // The maximum stands for no deadline, so there is no time to divide.
  if (deadline == Clock::time_point::max()) return deadline;
  auto remaining = deadline - now;
  // `left` must not be zero. With 9 s for three addresses the share is 3 s; with 3 s it would be 1
  // s and is raised to 2 s; with 1 s for two, the whole second is used.
  auto share = remaining / static_cast<int64_t>(left);
  constexpr auto kSaneMinimum = std::chrono::seconds(2);
  if (share < kSaneMinimum) share = std::min<Clock::duration>(remaining, kSaneMinimum);
  return now + share;
}

}  // namespace

base::Expected<TcpConn> DialTCP(const base::Context& ctx, const std::string& address,
                                std::chrono::nanoseconds timeout) {
  dialsys::Init();
  auto split = SplitHostPort(address);
  if (!split)
    return base::Fail(base::Error::Wrap("dial tcp: " + split.error().text(), split.error()));
  const std::string& host = split->host;
  const std::string port = split->port.empty() ? "0" : split->port;
  if (!ValidPort(port)) return base::Fail("dial tcp: address " + port + ": invalid port");

  // A zero or negative timeout adds no limit to that of ctx. Time spent on the lookup is taken
  // from the attempts.
  const base::Context dial_ctx =
      timeout > std::chrono::nanoseconds::zero() ? ctx.WithTimeout(timeout) : ctx;

  std::vector<Endpoint> endpoints;
  if (Endpoint ep; dialsys::NumericEndpoint(host, port, ep)) {
    endpoints.push_back(std::move(ep));
  } else {
    auto addresses = LookupHost(dial_ctx, host);
    if (!addresses)
      return base::Fail(
          base::Error::Wrap("dial tcp: " + addresses.error().text(), addresses.error()));
    for (const auto& text : *addresses) {
      // Addresses that do not convert to an endpoint are skipped.
      if (Endpoint e; dialsys::NumericEndpoint(text, port, e)) endpoints.push_back(std::move(e));
    }
    if (endpoints.empty()) return base::Fail("dial tcp: lookup " + host + ": no such host");
  }

  // Declared before the registration that refers to it, so that it is destroyed after it.
  dialsys::Waker wake;
  auto wake_on_cancel = dial_ctx.OnCancel([&wake] { wake.Wake(); });

  base::Error first;
  for (size_t i = 0; i < endpoints.size(); ++i) {
    const Endpoint& ep = endpoints[i];
    // An ended context stops the dial at once, and its reason replaces any earlier error.
    if (dial_ctx.Done())
      return base::Fail("dial tcp " + ep.text + ": " + dialsys::EndedText(dial_ctx));
    auto now = Clock::now();
    // The count includes the current address, so it is at least 1.
    auto until = PartialDeadline(now, dial_ctx.Deadline(), endpoints.size() - i);
    if (until <= now) {
      if (!first) first = base::Error("dial tcp " + ep.text + ": i/o timeout");
      break;
    }
    auto socket = dialsys::ConnectOne(dial_ctx, ep, until, wake);
    if (socket) return TcpConn(*socket);
    if (!first) first = std::move(socket.error());
  }
  return base::Fail(std::move(first));
}

base::Expected<HostPort> SplitHostPort(const std::string& address) {
  auto fail = [&](const char* why) { return base::Fail("address " + address + ": " + why); };
  constexpr const char* kMissingPort = "missing port in address";
  constexpr const char* kTooManyColons = "too many colons in address";

  // The port starts after the last colon.
  const size_t colon = address.rfind(':');
  if (colon == std::string::npos) return fail(kMissingPort);

  HostPort out;
  size_t no_open_from = 0, no_close_from = 0;
  // A colon was found, so the address has a first character. Brackets let a host contain colons,
  // as in "[::1]:80".
  if (address[0] == '[') {
    // The first ']' must come just before the last ':'.
    const size_t end = address.find(']');
    if (end == std::string::npos) return fail("missing ']' in address");
    if (end + 1 == address.size()) return fail(kMissingPort);
    // "[::1]:8:0" has too many colons, while "[::1]x:80" has no port right after the bracket.
    if (end + 1 != colon) return fail(address[end + 1] == ':' ? kTooManyColons : kMissingPort);
    out.host = address.substr(1, end - 1);
    no_open_from = 1;
    no_close_from = end + 1;
  } else {
    out.host = address.substr(0, colon);
    if (out.host.find(':') != std::string::npos) return fail(kTooManyColons);
  }
  // The searches start past the accepted brackets, so only stray ones are reported.
  if (address.find('[', no_open_from) != std::string::npos)
    return fail("unexpected '[' in address");
  if (address.find(']', no_close_from) != std::string::npos)
    return fail("unexpected ']' in address");
  // May be empty, as in "host:", which DialTCP takes as port 0; the digits are not checked here.
  out.port = address.substr(colon + 1);
  return out;
}

}  // namespace tna::net

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "platform/dial.h"
#include "platform/resolver.h"

namespace tna::platform {

namespace {

using Clock = Context::Clock;
using std::chrono::milliseconds;

// Go spells the system's error texts in lower case.
std::string errnoText(int err) {
  std::string text = std::strerror(err);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

struct Endpoint {
  sockaddr_storage addr{};
  socklen_t len = 0;
  std::string text;  // "127.0.0.1:80", "[::1]:80"
};

// Parses an address literal (an IPv6 zone included); false for anything else.
bool numericEndpoint(const std::string& host, const std::string& port, Endpoint& out) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* list = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &list) != 0 || list == nullptr) return false;
  std::memcpy(&out.addr, list->ai_addr, list->ai_addrlen);
  out.len = list->ai_addrlen;
  char text[NI_MAXHOST];
  if (getnameinfo(list->ai_addr, list->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) != 0) {
    std::strncpy(text, host.c_str(), sizeof text - 1);
    text[sizeof text - 1] = '\0';
  }
  freeaddrinfo(list);
  const bool v6 = std::strchr(text, ':') != nullptr;
  out.text = (v6 ? "[" + std::string(text) + "]" : std::string(text)) + ":" + port;
  return true;
}

bool validPort(const std::string& port) {
  if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); })) {
    return false;
  }
  return !port.empty() && std::stoi(port) <= 65535;
}

// A pipe that the cancellation writes to, so a poll wakes at once.
class WakePipe {
 public:
  WakePipe() {
    if (pipe(fds_) != 0) {
      fds_[0] = fds_[1] = -1;
      return;
    }
    for (int fd : fds_) {
      fcntl(fd, F_SETFD, FD_CLOEXEC);
      fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    }
  }
  ~WakePipe() {
    for (int fd : fds_)
      if (fd >= 0) close(fd);
  }
  WakePipe(const WakePipe&) = delete;
  WakePipe& operator=(const WakePipe&) = delete;
  int reader() const { return fds_[0]; }
  void Wake() const {
    char byte = 1;
    if (fds_[1] >= 0) (void)!write(fds_[1], &byte, 1);
  }

 private:
  int fds_[2] = {-1, -1};
};

// "i/o timeout" when the deadline passed, else the context's own text.
std::string endedText(const Context& ctx) {
  Error why = ctx.Err();
  if (!why || why.text() == Context::kDeadlineExceeded) return "i/o timeout";
  return why.text();
}

int openSocket(int family) {
#ifdef SOCK_CLOEXEC
  int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
#else
  int fd = socket(family, SOCK_STREAM, 0);
  if (fd >= 0) {
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
#endif
  return fd;
}

// One non-blocking connect, waited for until `until` or the end of `ctx`.
Expected<int> connectOne(const Context& ctx, const Endpoint& ep, Clock::time_point until, const WakePipe& wake) {
  const std::string prefix = "dial tcp " + ep.text + ": ";
  int fd = openSocket(ep.addr.ss_family);
  if (fd < 0) return Fail(prefix + "socket: " + errnoText(errno));
  auto fail = [&](std::string why) {
    close(fd);
    return Fail(prefix + why);
  };

  if (connect(fd, reinterpret_cast<const sockaddr*>(&ep.addr), ep.len) != 0) {
    if (errno != EINPROGRESS && errno != EINTR) return fail("connect: " + errnoText(errno));
    for (;;) {
      if (ctx.Done()) return fail(endedText(ctx));
      auto now = Clock::now();
      if (now >= until) return fail("i/o timeout");
      // Round up so the poll never wakes just before the deadline.
      auto wait = std::chrono::ceil<milliseconds>(until - now).count();
      pollfd fds[2] = {{fd, POLLOUT, 0}, {wake.reader(), POLLIN, 0}};
      int rc = poll(fds, wake.reader() >= 0 ? 2 : 1, static_cast<int>(std::min<int64_t>(wait, INT_MAX)));
      if (rc < 0 && errno != EINTR) return fail("poll: " + errnoText(errno));
      if (rc <= 0 || fds[0].revents == 0) continue;
      int err = 0;
      socklen_t len = sizeof err;
      if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
      if (err != 0) return fail("connect: " + errnoText(err));
      break;
    }
  }
  // Hand the connection out in blocking mode, as a plain socket.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

// Each address gets the time left divided by the addresses left, but at least 2 s where that
// much is left, so one silent address cannot use up the time of the others.
Clock::time_point partialDeadline(Clock::time_point now, Clock::time_point deadline, size_t left) {
  if (deadline == Clock::time_point::max()) return deadline;
  auto remaining = deadline - now;
  auto share = remaining / static_cast<int64_t>(left);
  constexpr auto kSaneMinimum = std::chrono::seconds(2);
  if (share < kSaneMinimum) share = std::min<Clock::duration>(remaining, kSaneMinimum);
  return now + share;
}

}  // namespace

void TcpConn::Close() {
  if (handle_ != kNoHandle) close(static_cast<int>(std::exchange(handle_, kNoHandle)));
}

Expected<TcpConn> DialTCP(const Context& ctx, const std::string& address, std::chrono::nanoseconds timeout) {
  auto split = SplitHostPort(address);
  if (!split) return Fail(Error::Wrap("dial tcp: " + split.error().text(), split.error()));
  const std::string& host = split->host;
  const std::string port = split->port.empty() ? "0" : split->port;
  if (!validPort(port)) return Fail("dial tcp: address " + port + ": invalid port");

  const Context dial_ctx = timeout > std::chrono::nanoseconds::zero() ? ctx.WithTimeout(timeout) : ctx;

  std::vector<Endpoint> endpoints;
  if (Endpoint ep; numericEndpoint(host, port, ep)) {
    endpoints.push_back(std::move(ep));
  } else {
    auto addresses = LookupHost(dial_ctx, host);
    if (!addresses) return Fail(Error::Wrap("dial tcp: " + addresses.error().text(), addresses.error()));
    for (const auto& text : *addresses) {
      if (Endpoint e; numericEndpoint(text, port, e)) endpoints.push_back(std::move(e));
    }
    if (endpoints.empty()) return Fail("dial tcp: lookup " + host + ": no such host");
  }

  WakePipe wake;
  auto wake_on_cancel = dial_ctx.OnCancel([&wake] { wake.Wake(); });

  Error first;
  for (size_t i = 0; i < endpoints.size(); ++i) {
    const Endpoint& ep = endpoints[i];
    if (dial_ctx.Done()) return Fail("dial tcp " + ep.text + ": " + endedText(dial_ctx));
    auto now = Clock::now();
    auto until = partialDeadline(now, dial_ctx.Deadline(), endpoints.size() - i);
    if (until <= now) {
      if (!first) first = Error("dial tcp " + ep.text + ": i/o timeout");
      break;
    }
    auto fd = connectOne(dial_ctx, ep, until, wake);
    if (fd) return TcpConn(*fd);
    if (!first) first = std::move(fd.error());
  }
  return Fail(std::move(first));
}

}  // namespace tna::platform

// Handshake timing on POSIX: non-blocking connects polled together with a wake pipe.
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <vector>

#include "net/dial.h"
#include "net/dial_sys.h"
#include "net/handshake.h"
#include "net/tcp_rtt_linux.h"
#include "platform/text/text_posix.h"

namespace tna::net {

namespace {

// Measures TCP handshakes to one numeric address by starting non-blocking connects and polling
// them together. Open parses the address and makes the wake pipe; Start puts a connect under way
// into pending, or one that finished at once into ended. Wait hands back ended first, and
// otherwise polls the pending sockets plus the pipe until one finishes, the time is up or the
// context ends. A socket belongs to pending until its result is taken, and is then reset. These
// calls share the Impl state without a lock.
int OpenSocket(int family) {
#ifdef SOCK_CLOEXEC
  return socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
#else
  int fd = socket(family, SOCK_STREAM, 0);
  if (fd >= 0) {
    fcntl(fd, F_SETFD, FD_CLOEXEC);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  return fd;
#endif
}

// The handshake's time: the kernel's own when it has one, else as this process saw it.
std::chrono::nanoseconds HandshakeTime(int fd, std::chrono::nanoseconds seen) {
  // The kernel's figure is capped at what this process saw, so a reported time never exceeds the
  // observed one.
  if (auto rtt = HandshakeRoundTrip(fd)) return std::min<std::chrono::nanoseconds>(*rtt, seen);
  return seen;
}

// A reset instead of the FIN exchange: fewer packets, and no TIME_WAIT on either side.
void Reset(int fd) {
  // Lingering switched on with zero seconds makes close send a reset.
  linger off{1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &off, sizeof off);
  close(fd);
}

}  // namespace

struct HandshakeTimer::Impl {
  dialsys::Endpoint endpoint;
  int wake[2] = {-1, -1};
  struct Attempt {
    int fd;
    Clock::time_point start;
  };
  std::vector<Attempt> pending;
  // Ended before any wait: connects that failed at once.
  std::vector<Outcome> ended;

  ~Impl() {
    for (const Attempt& a : pending) Reset(a.fd);
    for (int fd : wake)
      if (fd >= 0) close(fd);
  }

  base::Error Failed(int err) const {
    return base::Error("dial tcp " + endpoint.text + ": connect: " + platform::ErrnoText(err));
  }
};

HandshakeTimer::HandshakeTimer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// Moving leaves the source without an Impl, and Start, Pending and Wait all dereference it, so a
// moved-from timer may only be destroyed or assigned to.
HandshakeTimer::HandshakeTimer(HandshakeTimer&&) noexcept = default;
HandshakeTimer& HandshakeTimer::operator=(HandshakeTimer&&) noexcept = default;
HandshakeTimer::~HandshakeTimer() = default;

base::Expected<HandshakeTimer> HandshakeTimer::Open(const std::string& address) {
  auto split = SplitHostPort(address);
  if (!split) return base::Fail(split.error());
  auto impl = std::make_unique<Impl>();
  if (!dialsys::NumericEndpoint(split->host, split->port, impl->endpoint))
    return base::Fail("address " + address + ": not a numeric host and port");
  if (pipe2(impl->wake, O_CLOEXEC | O_NONBLOCK) != 0)
    return base::Fail("pipe: " + platform::ErrnoText(errno));
  return HandshakeTimer(std::move(impl));
}

base::Error HandshakeTimer::Start() {
  Impl& s = *impl_;
  // Handshakes in ended do not count towards the limit, since their sockets are already closed;
  // Pending does count them.
  if (s.pending.size() >= kMaxPending) return base::Error("too many handshakes under way");
  const auto* addr = reinterpret_cast<const sockaddr*>(s.endpoint.addr);
  int fd = OpenSocket(addr->sa_family);
  if (fd < 0) return base::Error("socket: " + platform::ErrnoText(errno));
  const auto start = Clock::now();
  if (connect(fd, addr, static_cast<socklen_t>(s.endpoint.len)) == 0) {
    // The time is read before Reset because HandshakeTime queries the live socket.
    s.ended.push_back({start, HandshakeTime(fd, Clock::now() - start), {}});
    Reset(fd);
  } else if (errno == EINPROGRESS || errno == EINTR) {
    s.pending.push_back({fd, start});
  } else {
    s.ended.push_back({start, Clock::now() - start, s.Failed(errno)});
    close(fd);
  }
  return {};
}

size_t HandshakeTimer::Pending() const { return impl_->pending.size() + impl_->ended.size(); }

std::vector<HandshakeTimer::Outcome> HandshakeTimer::Wait(const base::Context& ctx,
                                                          Clock::time_point until) {
  Impl& s = *impl_;
  std::vector<Outcome> out = std::move(s.ended);
  s.ended.clear();
  // Finished results are returned without polling; handshakes still pending are left for the next
  // call.
  if (!out.empty() || s.pending.empty()) {
    // Nothing to wait for but the time: sleep like the context does.
    if (out.empty()) ctx.SleepUntil(until);
    return out;
  }
  auto wake = ctx.OnCancel([fd = s.wake[1]] {
    char byte = 1;
    (void)!write(fd, &byte, 1);
  });
  std::vector<pollfd> fds;
  fds.reserve(s.pending.size() + 1);
  while (out.empty() && !ctx.Done()) {
    const auto now = Clock::now();
    const auto end = std::min(until, ctx.Deadline());
    if (now >= end) break;
    // Round up so the poll never wakes just before the end.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(end - now).count();
    fds.clear();
    for (const auto& a : s.pending) fds.push_back({a.fd, POLLOUT, 0});
    fds.push_back({s.wake[0], POLLIN, 0});
    int rc = poll(fds.data(), fds.size(), static_cast<int>(std::min<int64_t>(wait, INT_MAX)));
    // One reading right after poll serves all sockets of this round, so the work of the loop below
    // is not added to their times.
    const auto seen = Clock::now();
    if (rc < 0 && errno != EINTR) break;
    if (rc <= 0) continue;
    if (fds.back().revents != 0) {
      char drain[16];
      // The pipe is emptied because a byte left in it would make each later poll return at once.
      // The read end is non-blocking, so the loop stops when nothing is left.
      while (read(s.wake[0], drain, sizeof drain) > 0) {
      }
    }
    // Compacts pending in place while fds[i] still matches pending[i]. With three attempts of
    // which the second ended, the first stays in slot 0, the third moves to slot 1 and resize(2)
    // drops the rest.
    size_t kept = 0;
    for (size_t i = 0; i < s.pending.size(); ++i) {
      const auto& a = s.pending[i];
      if (fds[i].revents == 0) {
        s.pending[kept++] = a;
        continue;
      }
      int err = 0;
      socklen_t len = sizeof err;
      // An event comes for success and failure alike; SO_ERROR is 0 only when the connection is
      // up.
      if (getsockopt(a.fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
      if (err == 0)
        out.push_back({a.start, HandshakeTime(a.fd, seen - a.start), {}});
      else
        out.push_back({a.start, seen - a.start, s.Failed(err)});
      Reset(a.fd);
    }
    s.pending.resize(kept);
  }
  return out;
}

}  // namespace tna::net

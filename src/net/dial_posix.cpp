// TCP dialing on POSIX: a non-blocking connect polled together with a wake pipe.
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "net/dial_sys.h"
#include "platform/text/text_posix.h"

namespace tna::net::dialsys {

// Parses a numeric host and port into an Endpoint, then opens a TCP connection to it that a
// deadline, a context or a Waker can cut short. ConnectOne starts the connect on a non-blocking
// socket and sleeps in poll on that socket and the Waker's read end, checking context and clock
// afresh before each sleep. On success the descriptor passes to the caller; on failure it is
// already closed. The assertion keeps NumericEndpoint's copy into addr within bounds.
static_assert(sizeof(sockaddr_storage) <= sizeof(Endpoint::addr));

namespace {

using std::chrono::milliseconds;

// A non-blocking socket that no child process inherits; -1 with errno set when there is none.
int OpenSocket(int family) {
#ifdef SOCK_CLOEXEC
  return socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
#else
  int fd = socket(family, SOCK_STREAM, 0);
  if (fd < 0) return fd;
  const int flags = fcntl(fd, F_GETFL);
  if (fcntl(fd, F_SETFD, FD_CLOEXEC) != 0 || flags < 0 ||
      fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    // close may overwrite errno, which ConnectOne reads to word its error, so the value is saved
    // across it.
    const int err = errno;
    close(fd);
    errno = err;
    return -1;
  }
  return fd;
#endif
}

}  // namespace

void Init() {}

bool NumericEndpoint(const std::string& host, const std::string& port, Endpoint& out) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // Both flags rule out lookups: a name such as "localhost" makes the call fail instead of waiting
  // for a resolver.
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* list = nullptr;
  if (getaddrinfo(host.c_str(), port.c_str(), &hints, &list) != 0 || list == nullptr) return false;
  std::memcpy(out.addr, list->ai_addr, list->ai_addrlen);
  out.len = static_cast<int>(list->ai_addrlen);
  char text[NI_MAXHOST];
  if (getnameinfo(list->ai_addr, list->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) !=
      0) {
    std::strncpy(text, host.c_str(), sizeof text - 1);
    text[sizeof text - 1] = '\0';
  }
  freeaddrinfo(list);
  const bool v6 = std::strchr(text, ':') != nullptr;
  out.text = (v6 ? "[" + std::string(text) + "]" : std::string(text)) + ":" + port;
  return true;
}

Waker::Waker() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
  handles_[0] = fds[0];
  handles_[1] = fds[1];
}

Waker::~Waker() {
  for (intptr_t fd : handles_)
    if (fd >= 0) close(static_cast<int>(fd));
}

void Waker::Wake() const {
  char byte = 1;
  // ConnectOne does not read the byte back, so the pipe stays readable and later polls on this
  // Waker return at once too.
  if (handles_[1] >= 0) (void)!write(static_cast<int>(handles_[1]), &byte, 1);
}

base::Expected<intptr_t> ConnectOne(const base::Context& ctx, const Endpoint& ep,
                                    Clock::time_point until, const Waker& wake) {
  const std::string prefix = "dial tcp " + ep.text + ": ";
  const auto* addr = reinterpret_cast<const sockaddr*>(ep.addr);
  int fd = OpenSocket(addr->sa_family);
  if (fd < 0) return base::Fail(prefix + "socket: " + platform::ErrnoText(errno));
  auto fail = [&](std::string why) {
    close(fd);
    return base::Fail(prefix + why);
  };

  if (connect(fd, addr, static_cast<socklen_t>(ep.len)) != 0) {
    // EINTR does not abort the attempt: the kernel carries on with the handshake, so it is awaited
    // like EINPROGRESS.
    if (errno != EINPROGRESS && errno != EINTR)
      return fail("connect: " + platform::ErrnoText(errno));
    const int reader = static_cast<int>(wake.handles_[0]);
    for (;;) {
      if (ctx.Done()) return fail(EndedText(ctx));
      auto now = Clock::now();
      if (now >= until) return fail("i/o timeout");
      // Round up so the poll never wakes just before the deadline.
      auto wait = std::chrono::ceil<milliseconds>(until - now).count();
      pollfd fds[2] = {{fd, POLLOUT, 0}, {reader, POLLIN, 0}};
      int rc = poll(fds, reader >= 0 ? 2 : 1, static_cast<int>(std::min<int64_t>(wait, INT_MAX)));
      if (rc < 0 && errno != EINTR) return fail("poll: " + platform::ErrnoText(errno));
      // A timeout, an interruption and a wake without a socket event all go back to the checks at
      // the top, which decide how the dial ends.
      if (rc <= 0 || fds[0].revents == 0) continue;
      int err = 0;
      socklen_t len = sizeof err;
      // The socket reports an event whether the connect succeeded or failed; SO_ERROR tells which,
      // with 0 for success.
      if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
      if (err != 0) return fail("connect: " + platform::ErrnoText(err));
      break;
    }
  }
  // Hand the connection out in blocking mode, as a plain socket.
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    return fail("fcntl: " + platform::ErrnoText(errno));
  return fd;
}

void CloseSocket(intptr_t socket) { close(static_cast<int>(socket)); }

}  // namespace tna::net::dialsys

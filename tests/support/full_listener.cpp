#include "support/full_listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tna::testing {

namespace {

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  return addr;
}

// A non-blocking connect under way (or done) to the port; -1 when it failed at once.
int StartConnect(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  sockaddr_in addr = Loopback(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 && errno != EINPROGRESS) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

FullListener::FullListener() {
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr = Loopback(0);
  socklen_t len = sizeof addr;
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      listen(listen_fd_, 0) != 0 ||
      getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    problem_ = std::string("listen: ") + std::strerror(errno);
    return;
  }
  port_ = ntohs(addr.sin_port);
  // With a backlog of 0 one finished handshake fills the queue.
  int filler = StartConnect(port_);
  pollfd done{filler, POLLOUT, 0};
  if (filler < 0 || poll(&done, 1, 5000) != 1) {
    problem_ = "the connection that fills the queue did not come up";
    return;
  }
  fillers_.push_back(filler);
  // A further connect must hang now: its SYNs are dropped, not refused.
  int probe = StartConnect(port_);
  pollfd wait{probe, POLLOUT, 0};
  if (probe < 0 || poll(&wait, 1, 300) != 0) problem_ = "a connect to the full queue did not hang";
  if (probe >= 0) close(probe);
}

FullListener::~FullListener() {
  for (int fd : fillers_) close(fd);
  if (listen_fd_ >= 0) close(listen_fd_);
}

std::string FullListener::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

}  // namespace tna::testing

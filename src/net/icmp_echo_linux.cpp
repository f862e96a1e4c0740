// Echoes on Linux without privileges: an ICMP datagram socket ("ping socket"), else a UDP
// socket sending to unused ports. Either way the routers' ICMP errors arrive on the socket's
// error queue (IP_RECVERR) with the router's address, so no raw socket is needed.
#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "net/icmp_echo.h"
#include "net/resolver.h"
#include "platform/text/text_posix.h"

namespace tna::net {

namespace {

// Where the UDP method's ports begin, as traceroute's: ports nothing listens on.
constexpr uint16_t kBasePort = 33434;
// Echo payload: small, and the same for every echo.
constexpr size_t kPayload = 24;
constexpr uint8_t kEchoRequest4 = 8, kEchoReply4 = 0, kTimeExceeded4 = 11, kUnreachable4 = 3;
constexpr uint8_t kEchoRequest6 = 128, kEchoReply6 = 129, kTimeExceeded6 = 3, kUnreachable6 = 1;
constexpr uint8_t kPortUnreachable4 = 3, kPortUnreachable6 = 4;

std::string AddressText(const sockaddr* sa) {
  char text[INET6_ADDRSTRLEN] = {};
  if (sa->sa_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, text, sizeof text);
  } else if (sa->sa_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, text, sizeof text);
  }
  return text;
}

int64_t RealtimeNanos() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace

struct EchoSocket::Impl {
  int fd = -1;
  int wake = -1;  // an eventfd the stop writes to
  bool v6 = false;
  EchoMethod method = EchoMethod::kIcmp;
  sockaddr_storage destination{};
  socklen_t destination_len = 0;
  // Per id: when it was sent (0: not sent), by both clocks: the kernel stamps arrivals by
  // the real-time clock, which times an answer without the wait for this thread to run.
  struct Sent {
    Clock::time_point at{};
    int64_t realtime_ns = 0;
    bool answered = false;
  };
  std::vector<Sent> sent;

  ~Impl() {
    if (fd >= 0) close(fd);
    if (wake >= 0) close(wake);
  }

  // The answer for `id` received now (stamped `arrival_ns` by the kernel, 0 if not), or
  // false when no such echo is waiting for one.
  bool Take(uint16_t id, int64_t arrival_ns, EchoAnswer& a) {
    if (id >= sent.size() || sent[id].realtime_ns == 0 || sent[id].answered) return false;
    Sent& s = sent[id];
    s.answered = true;
    a.id = id;
    const auto waited = Clock::now() - s.at;
    const int64_t stamped = arrival_ns - s.realtime_ns;
    // A clock step between the two stamps shows as a time outside what was waited.
    a.rtt = arrival_ns != 0 && stamped >= 0 && stamped <= waited.count()
                ? std::chrono::nanoseconds(stamped)
                : std::chrono::duration_cast<std::chrono::nanoseconds>(waited);
    return true;
  }

  // One message off the socket: its bytes, its sender (for an error, the original
  // destination) and its control data.
  struct Message {
    unsigned char data[512];
    alignas(cmsghdr) unsigned char control[512];
    sockaddr_storage name;
    iovec iov;
    msghdr msg;
    ssize_t size = 0;
  };
  // False once nothing more waits (`flags`: 0, or MSG_ERRQUEUE for the error queue).
  bool Read(int flags, Message& m) const {
    for (;;) {
      m.name = {};
      m.iov = {m.data, sizeof m.data};
      m.msg = {};
      m.msg.msg_name = &m.name;
      m.msg.msg_namelen = sizeof m.name;
      m.msg.msg_iov = &m.iov;
      m.msg.msg_iovlen = 1;
      m.msg.msg_control = m.control;
      m.msg.msg_controllen = sizeof m.control;
      m.size = recvmsg(fd, &m.msg, flags | MSG_DONTWAIT);
      if (m.size >= 0) return true;
      if (errno != EINTR) return false;
    }
  }

  static int64_t Stamp(msghdr& msg) {
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
        timespec ts;
        std::memcpy(&ts, CMSG_DATA(c), sizeof ts);
        return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
      }
    }
    return 0;
  }

  // Echo replies waiting on the socket (ICMP only; UDP answers come as errors).
  void DrainReplies(std::vector<EchoAnswer>& out) {
    for (Message m; Read(0, m);) {
      const unsigned char* data = m.data;
      const ssize_t n = m.size;
      if (method != EchoMethod::kIcmp || n < 8) continue;
      if (data[0] != (v6 ? kEchoReply6 : kEchoReply4)) continue;
      EchoAnswer a;
      if (!Take(static_cast<uint16_t>(data[6] << 8 | data[7]), Stamp(m.msg), a)) continue;
      a.kind = EchoAnswer::Kind::kReply;
      a.from = AddressText(reinterpret_cast<sockaddr*>(&m.name));
      out.push_back(std::move(a));
    }
  }

  // The routers' and the destination's ICMP errors, from the error queue.
  void DrainErrors(std::vector<EchoAnswer>& out) {
    for (Message m; Read(MSG_ERRQUEUE, m);) {
      msghdr& msg = m.msg;
      const unsigned char* data = m.data;
      const ssize_t n = m.size;
      sockaddr_storage& original = m.name;
      const sock_extended_err* ee = nullptr;
      for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if ((c->cmsg_level == SOL_IP && c->cmsg_type == IP_RECVERR) ||
            (c->cmsg_level == SOL_IPV6 && c->cmsg_type == IPV6_RECVERR)) {
          ee = reinterpret_cast<const sock_extended_err*>(CMSG_DATA(c));
        }
      }
      const int origin = v6 ? SO_EE_ORIGIN_ICMP6 : SO_EE_ORIGIN_ICMP;
      if (!ee || ee->ee_origin != origin) continue;

      EchoAnswer a;
      const uint8_t time_exceeded = v6 ? kTimeExceeded6 : kTimeExceeded4;
      const uint8_t unreachable = v6 ? kUnreachable6 : kUnreachable4;
      const uint8_t port_unreachable = v6 ? kPortUnreachable6 : kPortUnreachable4;
      if (ee->ee_type == time_exceeded) {
        a.kind = EchoAnswer::Kind::kTimeExceeded;
      } else if (ee->ee_type == unreachable) {
        a.kind = method == EchoMethod::kUdp && ee->ee_code == port_unreachable
                     ? EchoAnswer::Kind::kReply
                     : EchoAnswer::Kind::kUnreachable;
      } else {
        continue;
      }
      // Which echo: the ICMP error quotes the request's header (its sequence number); for
      // UDP the original destination port tells.
      int id = -1;
      if (method == EchoMethod::kIcmp) {
        if (n >= 8) id = data[6] << 8 | data[7];
      } else {
        const uint16_t port = ntohs(original.ss_family == AF_INET6
                                        ? reinterpret_cast<sockaddr_in6*>(&original)->sin6_port
                                        : reinterpret_cast<sockaddr_in*>(&original)->sin_port);
        if (port >= kBasePort) id = port - kBasePort;
      }
      if (id < 0 || !Take(static_cast<uint16_t>(id), Stamp(msg), a)) continue;
      a.from = AddressText(SO_EE_OFFENDER(ee));
      out.push_back(std::move(a));
    }
  }
};

EchoSocket::EchoSocket() = default;
EchoSocket::EchoSocket(EchoSocket&&) noexcept = default;
EchoSocket& EchoSocket::operator=(EchoSocket&&) noexcept = default;
EchoSocket::~EchoSocket() = default;

base::Expected<EchoSocket> EchoSocket::Open(const std::string& address,
                                            std::chrono::milliseconds /*answer_limit*/) {
  if (!IsAddressLiteral(address)) return base::Fail("echo " + address + ": not an IP address");
  auto impl = std::make_unique<Impl>();
  // Numeric only, zones included ("fe80::1%eth0"): a gateway may be link-local.
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  hints.ai_flags = AI_NUMERICHOST;
  addrinfo* list = nullptr;
  if (getaddrinfo(address.c_str(), nullptr, &hints, &list) != 0 || list == nullptr ||
      list->ai_addrlen > sizeof impl->destination) {
    if (list) freeaddrinfo(list);
    return base::Fail("echo " + address + ": not an IP address");
  }
  std::memcpy(&impl->destination, list->ai_addr, list->ai_addrlen);
  impl->destination_len = static_cast<socklen_t>(list->ai_addrlen);
  impl->v6 = list->ai_family == AF_INET6;
  freeaddrinfo(list);
  const int family = impl->v6 ? AF_INET6 : AF_INET;
  const int flags = SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK;
  impl->fd = socket(family, flags, impl->v6 ? int{IPPROTO_ICMPV6} : int{IPPROTO_ICMP});
  if (impl->fd < 0) {
    // net.ipv4.ping_group_range leaves this user out (it covers IPv6 too).
    const int icmp_error = errno;
    impl->fd = socket(family, flags, IPPROTO_UDP);
    impl->method = EchoMethod::kUdp;
    if (impl->fd < 0)
      return base::Fail("echo " + address + ": icmp socket: " + platform::ErrnoText(icmp_error) +
                        "; udp socket: " + platform::ErrnoText(errno));
  }
  const int on = 1;
  if (setsockopt(impl->fd, impl->v6 ? SOL_IPV6 : SOL_IP, impl->v6 ? IPV6_RECVERR : IP_RECVERR, &on,
                 sizeof on) != 0 ||
      setsockopt(impl->fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0) {
    return base::Fail("echo " + address + ": setsockopt: " + platform::ErrnoText(errno));
  }
  impl->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl->wake < 0)
    return base::Fail("echo " + address + ": eventfd: " + platform::ErrnoText(errno));
  EchoSocket s;
  s.impl_ = std::move(impl);
  return s;
}

EchoMethod EchoSocket::method() const { return impl_->method; }

base::Error EchoSocket::Send(uint16_t id, int ttl) {
  Impl& s = *impl_;
  const std::string prefix = "echo to " + AddressText(reinterpret_cast<sockaddr*>(&s.destination));
  if (ttl < 1 || ttl > 255) return base::Error(prefix + ": hop limit out of range");
  if (s.method == EchoMethod::kUdp && id > 65535 - kBasePort)
    return base::Error(prefix + ": echo number out of range");
  if (setsockopt(s.fd, s.v6 ? IPPROTO_IPV6 : IPPROTO_IP, s.v6 ? IPV6_UNICAST_HOPS : IP_TTL, &ttl,
                 sizeof ttl) != 0) {
    return base::Error(prefix + ": setsockopt: " + platform::ErrnoText(errno));
  }
  unsigned char packet[8 + kPayload] = {};
  const unsigned char* body = packet;
  size_t size = sizeof packet;
  sockaddr_storage to = s.destination;
  if (s.method == EchoMethod::kIcmp) {
    // The kernel sets the identifier and the checksum of a ping socket's echoes.
    packet[0] = s.v6 ? kEchoRequest6 : kEchoRequest4;
    packet[6] = static_cast<unsigned char>(id >> 8);
    packet[7] = static_cast<unsigned char>(id);
  } else {
    body = packet + 8;
    size = kPayload;
    const uint16_t port = htons(static_cast<uint16_t>(kBasePort + id));
    if (s.v6) {
      reinterpret_cast<sockaddr_in6*>(&to)->sin6_port = port;
    } else {
      reinterpret_cast<sockaddr_in*>(&to)->sin_port = port;
    }
  }
  if (id >= s.sent.size()) s.sent.resize(size_t{id} + 1);
  Impl::Sent& record = s.sent[id];
  if (record.realtime_ns != 0) return base::Error();  // the first one counts
  record.at = Clock::now();
  record.realtime_ns = RealtimeNanos();
  // An ICMP error of an earlier echo also stays pending as the socket's error, which the next
  // send reports (and so clears) instead of sending: then it is sent again.
  for (int attempt = 0;; ++attempt) {
    if (sendto(s.fd, body, size, 0, reinterpret_cast<sockaddr*>(&to), s.destination_len) >= 0)
      return base::Error();
    const int err = errno;
    if (err == EINTR || (attempt < 3 && (err == ECONNREFUSED || err == EHOSTUNREACH ||
                                         err == ENETUNREACH || err == EPROTO)))
      continue;
    record = {};
    return base::Error(prefix + ": " + platform::ErrnoText(err));
  }
}

base::Expected<std::vector<EchoAnswer>> EchoSocket::Receive(const base::Context& ctx,
                                                            Clock::time_point until) {
  Impl& s = *impl_;
  const int wake = s.wake;
  auto subscription = ctx.OnCancel([wake] {
    const uint64_t one = 1;
    (void)!write(wake, &one, sizeof one);
  });
  until = std::min(until, ctx.Deadline());
  std::vector<EchoAnswer> answers;
  for (;;) {
    if (ctx.Done()) return base::Fail(ctx.Err());
    s.DrainReplies(answers);
    s.DrainErrors(answers);
    if (!answers.empty()) return answers;
    const auto now = Clock::now();
    if (now >= until) return answers;
    // Rounded up, so the poll never wakes just before the time is out.
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
    pollfd fds[2] = {{s.fd, POLLIN | POLLERR, 0}, {wake, POLLIN, 0}};
    if (poll(fds, 2, static_cast<int>(std::min<int64_t>(wait, INT_MAX))) < 0 && errno != EINTR)
      return base::Fail("echo: poll: " + platform::ErrnoText(errno));
  }
}

}  // namespace tna::net

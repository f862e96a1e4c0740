// Interface list from rtnetlink: one link dump and one address dump, so interfaces that are
// down are listed too and the order is the kernel's.
#include <arpa/inet.h>
#include <net/if.h>
#include <net/if_arp.h>
// After net/if.h, which keeps the kernel headers from redefining its types.
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <unordered_map>

#include "platform/netif/netif.h"
#include "platform/text/text_posix.h"

namespace tna::platform {

namespace {

base::Error SysError(const char* op, int err) {
  return base::Error(std::string("list interfaces: ") + op + ": " + ErrnoText(err));
}

class Netlink {
 public:
  ~Netlink() {
    if (fd_ >= 0) ::close(fd_);
  }

  base::Error Open() {
    fd_ = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd_ < 0) return SysError("socket", errno);
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) < 0)
      return SysError("bind", errno);
    socklen_t len = sizeof local;
    if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &len) < 0)
      return SysError("getsockname", errno);
    port_ = local.nl_pid;
    return {};
  }

  // Sends one dump request and hands every answer message to `on_msg` until the dump ends.
  template <class Body>
  base::Error Dump(uint16_t type, const Body& body,
                   const std::function<void(const nlmsghdr*)>& on_msg) {
    struct {
      nlmsghdr hdr;
      Body body;
    } req{};
    req.hdr.nlmsg_len = NLMSG_LENGTH(sizeof(Body));
    req.hdr.nlmsg_type = type;
    req.hdr.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    req.hdr.nlmsg_seq = ++seq_;
    req.body = body;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t sent;
    do {
      sent = ::sendto(fd_, &req, req.hdr.nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel),
                      sizeof kernel);
    } while (sent < 0 && errno == EINTR);
    if (sent < 0) return SysError("sendto", errno);

    for (;;) {
      // Size the buffer from the datagram itself so nothing is ever cut.
      ssize_t want;
      do {
        want = ::recv(fd_, nullptr, 0, MSG_PEEK | MSG_TRUNC);
      } while (want < 0 && errno == EINTR);
      if (want < 0) return SysError("recvfrom", errno);
      if (static_cast<size_t>(want) > buf_.size()) buf_.resize(static_cast<size_t>(want));
      sockaddr_nl from{};
      socklen_t from_len = sizeof from;
      ssize_t n;
      do {
        n = ::recvfrom(fd_, buf_.data(), buf_.size(), 0, reinterpret_cast<sockaddr*>(&from),
                       &from_len);
      } while (n < 0 && errno == EINTR);
      if (n < 0) return SysError("recvfrom", errno);
      if (from.nl_pid != 0) continue;  // only the kernel answers dumps

      int len = static_cast<int>(n);
      for (auto* h = reinterpret_cast<const nlmsghdr*>(buf_.data()); NLMSG_OK(h, len);
           h = NLMSG_NEXT(h, len)) {
        if (h->nlmsg_seq != seq_ || h->nlmsg_pid != port_) continue;
        if (h->nlmsg_type == NLMSG_DONE) return {};
        if (h->nlmsg_type == NLMSG_ERROR) {
          if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr)))
            return base::Error("list interfaces: netlink: short error message");
          const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
          if (e->error == 0) return {};
          return SysError("netlink", -e->error);
        }
        on_msg(h);
      }
    }
  }

 private:
  int fd_ = -1;
  uint32_t port_ = 0;
  uint32_t seq_ = 0;
  std::vector<char> buf_ = std::vector<char>(1 << 15);
};

// Tunnels carry their outer IP address in the link-address slot; that is no hardware address.
bool IsTunnelType(unsigned short type) {
  switch (type) {
    case ARPHRD_TUNNEL:
    case ARPHRD_TUNNEL6:
    case ARPHRD_SIT:
    case ARPHRD_IPGRE:
    case 823:  // ARPHRD_IP6GRE, missing from the C library header
      return true;
    default:
      return false;
  }
}

unsigned FlagWord(unsigned kernel) {
  unsigned f = 0;
  if (kernel & IFF_UP) f |= kFlagUp;
  if (kernel & IFF_BROADCAST) f |= kFlagBroadcast;
  if (kernel & IFF_LOOPBACK) f |= kFlagLoopback;
  if (kernel & IFF_POINTOPOINT) f |= kFlagPointToPoint;
  if (kernel & IFF_MULTICAST) f |= kFlagMulticast;
  if (kernel & IFF_RUNNING) f |= kFlagRunning;
  return f;
}

void ParseLink(const nlmsghdr* h, std::vector<Interface>& out) {
  if (h->nlmsg_type != RTM_NEWLINK || h->nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) return;
  const auto* ifi = static_cast<const ifinfomsg*>(NLMSG_DATA(h));
  Interface itf;
  itf.index = ifi->ifi_index;
  itf.flags = FlagWord(ifi->ifi_flags);
  bool named = false;
  int len = static_cast<int>(IFLA_PAYLOAD(h));
  for (auto* a = IFLA_RTA(ifi); RTA_OK(a, len); a = RTA_NEXT(a, len)) {
    const auto* data = static_cast<const uint8_t*>(RTA_DATA(a));
    const size_t size = RTA_PAYLOAD(a);
    switch (a->rta_type) {
      case IFLA_IFNAME:
        itf.name.assign(reinterpret_cast<const char*>(data),
                        strnlen(reinterpret_cast<const char*>(data), size));
        named = true;
        break;
      case IFLA_MTU:
        if (size >= sizeof(uint32_t)) {
          uint32_t mtu;
          std::memcpy(&mtu, data, sizeof mtu);
          itf.mtu = mtu;
        }
        break;
      case IFLA_ADDRESS: {
        bool nonzero = false;
        for (size_t i = 0; i < size; ++i) nonzero = nonzero || data[i] != 0;
        // The loopback reports six zero bytes: no hardware address.
        if (nonzero && !IsTunnelType(ifi->ifi_type)) itf.hardware_address.assign(data, data + size);
        break;
      }
      default:
        break;
    }
  }
  if (named) out.push_back(std::move(itf));
}

void ParseAddress(const nlmsghdr* h, std::vector<Interface>& ifaces,
                  const std::unordered_map<int, size_t>& pos) {
  if (h->nlmsg_type != RTM_NEWADDR || h->nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg))) return;
  const auto* ifa = static_cast<const ifaddrmsg*>(NLMSG_DATA(h));
  if (ifa->ifa_family != AF_INET && ifa->ifa_family != AF_INET6) return;
  auto it = pos.find(static_cast<int>(ifa->ifa_index));
  if (it == pos.end()) return;
  const size_t want = ifa->ifa_family == AF_INET ? 4 : 16;
  const void* local = nullptr;
  const void* address = nullptr;
  int len = static_cast<int>(IFA_PAYLOAD(h));
  for (auto* a = IFA_RTA(ifa); RTA_OK(a, len); a = RTA_NEXT(a, len)) {
    if (RTA_PAYLOAD(a) < want) continue;
    if (a->rta_type == IFA_LOCAL) local = RTA_DATA(a);
    if (a->rta_type == IFA_ADDRESS) address = RTA_DATA(a);
  }
  // On point-to-point links IFA_ADDRESS is the peer; IFA_LOCAL is this end.
  const void* ip = local ? local : address;
  if (!ip) return;
  char text[INET6_ADDRSTRLEN];
  if (!inet_ntop(ifa->ifa_family, ip, text, sizeof text)) return;
  ifaces[it->second].addresses.push_back(InterfaceAddress{text, ifa->ifa_prefixlen});
}

}  // namespace

base::Expected<std::vector<Interface>> Interfaces() {
  Netlink nl;
  if (base::Error e = nl.Open()) return base::Fail(std::move(e));

  std::vector<Interface> ifaces;
  ifinfomsg link_req{};
  link_req.ifi_family = AF_UNSPEC;
  if (base::Error e =
          nl.Dump(RTM_GETLINK, link_req, [&](const nlmsghdr* h) { ParseLink(h, ifaces); })) {
    return base::Fail(std::move(e));
  }

  std::unordered_map<int, size_t> pos;
  for (size_t i = 0; i < ifaces.size(); ++i) pos.emplace(ifaces[i].index, i);
  ifaddrmsg addr_req{};
  addr_req.ifa_family = AF_UNSPEC;
  // Addresses that cannot be read leave every interface without addresses; the list stands.
  if (nl.Dump(RTM_GETADDR, addr_req, [&](const nlmsghdr* h) { ParseAddress(h, ifaces, pos); })) {
    for (Interface& itf : ifaces) itf.addresses.clear();
  }
  return ifaces;
}

}  // namespace tna::platform

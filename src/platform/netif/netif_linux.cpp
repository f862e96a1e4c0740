// Interface list from rtnetlink: one link dump and one address dump, so interfaces that are
// down are listed too and the order is the kernel's.
#include <arpa/inet.h>
#include <net/if.h>
#include <net/if_arp.h>
// After net/if.h, which keeps the kernel headers from redefining its types.
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <cstring>
#include <unordered_map>

#include "platform/netif/netif.h"
#include "platform/netif/netlink_linux.h"

namespace tna::platform {

namespace {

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

// What a VPN runs over: IP tunnels, tun devices and WireGuard (no link layer), PPP, and tap
// devices (an Ethernet link made by a program, kind "tun").
bool CarriesVPN(unsigned short type, std::string_view kind) {
  return IsTunnelType(type) || type == ARPHRD_NONE || type == ARPHRD_PPP || kind == "tun" ||
         kind == "wireguard";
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
  std::string_view kind;
  for (NetlinkAttr a : NetlinkAttrs(IFLA_RTA(ifi), IFLA_PAYLOAD(h))) {
    switch (a.type) {
      case IFLA_IFNAME:
        itf.name = a.Text();
        named = true;
        break;
      case IFLA_MTU:
        if (a.size >= sizeof(uint32_t)) itf.mtu = a.As<uint32_t>();
        break;
      case IFLA_ADDRESS: {
        bool nonzero = false;
        for (size_t i = 0; i < a.size; ++i) nonzero = nonzero || a.data[i] != 0;
        // The loopback reports six zero bytes: no hardware address.
        if (nonzero && !IsTunnelType(ifi->ifi_type))
          itf.hardware_address.assign(a.data, a.data + a.size);
        break;
      }
      case IFLA_LINKINFO:
        for (NetlinkAttr info : NetlinkAttrs(a)) {
          if (info.type == IFLA_INFO_KIND) kind = info.Text();
        }
        break;
      default:
        break;
    }
  }
  itf.tunnel = !(ifi->ifi_flags & IFF_LOOPBACK) && CarriesVPN(ifi->ifi_type, kind);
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
  for (NetlinkAttr a : NetlinkAttrs(IFA_RTA(ifa), IFA_PAYLOAD(h))) {
    if (a.size < want) continue;
    if (a.type == IFA_LOCAL) local = a.data;
    if (a.type == IFA_ADDRESS) address = a.data;
  }
  // On point-to-point links IFA_ADDRESS is the peer; IFA_LOCAL is this end.
  const void* ip = local ? local : address;
  if (!ip) return;
  char text[INET6_ADDRSTRLEN];
  if (!inet_ntop(ifa->ifa_family, ip, text, sizeof text)) return;
  ifaces[it->second].addresses.push_back(InterfaceAddress{text, ifa->ifa_prefixlen});
}

}  // namespace

base::Expected<std::vector<Interface>> Interfaces(const base::Context& ctx) {
  NetlinkSocket nl("list interfaces");
  if (base::Error e = nl.Open(NETLINK_ROUTE)) return base::Fail(std::move(e));

  std::vector<Interface> ifaces;
  NetlinkRequest links(RTM_GETLINK, NLM_F_DUMP);
  ifinfomsg link_req{};
  link_req.ifi_family = AF_UNSPEC;
  links.Append(link_req);
  if (base::Error e = nl.Exchange(ctx, links, [&](const nlmsghdr* h) { ParseLink(h, ifaces); })) {
    return base::Fail(std::move(e));
  }

  std::unordered_map<int, size_t> pos;
  for (size_t i = 0; i < ifaces.size(); ++i) pos.emplace(ifaces[i].index, i);
  NetlinkRequest addrs(RTM_GETADDR, NLM_F_DUMP);
  ifaddrmsg addr_req{};
  addr_req.ifa_family = AF_UNSPEC;
  addrs.Append(addr_req);
  // Addresses that cannot be read leave every interface without addresses; the list stands.
  if (nl.Exchange(ctx, addrs, [&](const nlmsghdr* h) { ParseAddress(h, ifaces, pos); })) {
    for (Interface& itf : ifaces) itf.addresses.clear();
  }
  return ifaces;
}

}  // namespace tna::platform

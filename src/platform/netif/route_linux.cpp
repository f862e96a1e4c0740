// The routing table from rtnetlink: one route dump of both families, kept to the main table.
#include <arpa/inet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cstring>
#include <optional>

#include "platform/netif/netlink_linux.h"
#include "platform/netif/route.h"

namespace tna::platform {

namespace {

std::string AddressText(int af, const uint8_t* data) {
  char text[INET6_ADDRSTRLEN];
  if (!inet_ntop(af, data, text, sizeof text)) return {};
  return text;
}

// The next hop of RTA_VIA: an address of another family (IPv4 routes through IPv6 routers).
std::string ViaText(const NetlinkAttr& a) {
  if (a.size < sizeof(uint16_t)) return {};
  const uint16_t af = a.As<uint16_t>();
  const size_t want = af == AF_INET ? 4 : af == AF_INET6 ? 16 : 0;
  if (want == 0 || a.size < sizeof(uint16_t) + want) return {};
  return AddressText(af, a.data + sizeof(uint16_t));
}

void ParseRoute(const nlmsghdr* h, std::vector<Route>& out) {
  if (h->nlmsg_type != RTM_NEWROUTE || h->nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) return;
  const auto* rtm = static_cast<const rtmsg*>(NLMSG_DATA(h));
  if (rtm->rtm_family != AF_INET && rtm->rtm_family != AF_INET6) return;
  // Local, broadcast, blackhole and unreachable routes carry no traffic out; cached clones
  // are no table entries.
  if (rtm->rtm_type != RTN_UNICAST || (rtm->rtm_flags & RTM_F_CLONED)) return;
  const size_t size = rtm->rtm_family == AF_INET ? 4 : 16;
  Route r;
  r.family = rtm->rtm_family == AF_INET ? 4 : 6;
  r.prefix = rtm->rtm_dst_len;
  uint32_t table = rtm->rtm_table;
  std::optional<NetlinkAttr> multipath;
  for (NetlinkAttr a : NetlinkAttrs(RTM_RTA(rtm), RTM_PAYLOAD(h))) {
    switch (a.type) {
      case RTA_TABLE:
        table = a.As<uint32_t>(table);
        break;
      case RTA_DST:
        if (a.size >= size) std::memcpy(r.destination.data(), a.data, size);
        break;
      case RTA_GATEWAY:
        if (a.size >= size) r.gateway = AddressText(rtm->rtm_family, a.data);
        break;
      case RTA_VIA:
        r.gateway = ViaText(a);
        break;
      case RTA_OIF:
        r.interface_index = static_cast<int>(a.As<uint32_t>());
        break;
      case RTA_PRIORITY:
        r.metric = a.As<uint32_t>();
        break;
      case RTA_MULTIPATH:
        multipath = a;
        break;
      default:
        break;
    }
  }
  if (table != RT_TABLE_MAIN) return;
  if (!multipath) {
    if (r.interface_index != 0) out.push_back(std::move(r));
    return;
  }
  // One route per next hop, each with its own interface and gateway.
  const uint8_t* at = multipath->data;
  size_t left = multipath->size;
  while (left >= sizeof(rtnexthop)) {
    rtnexthop nh;
    std::memcpy(&nh, at, sizeof nh);
    if (nh.rtnh_len < sizeof(rtnexthop) || nh.rtnh_len > left) break;
    Route hop = r;
    hop.interface_index = nh.rtnh_ifindex;
    hop.gateway.clear();
    for (NetlinkAttr a : NetlinkAttrs(at + RTNH_LENGTH(0), nh.rtnh_len - RTNH_LENGTH(0))) {
      if (a.type == RTA_GATEWAY && a.size >= size)
        hop.gateway = AddressText(rtm->rtm_family, a.data);
      if (a.type == RTA_VIA) hop.gateway = ViaText(a);
    }
    if (hop.interface_index != 0) out.push_back(std::move(hop));
    const size_t step = RTNH_ALIGN(nh.rtnh_len);
    if (step >= left) break;
    at += step;
    left -= step;
  }
}

}  // namespace

base::Expected<std::vector<Route>> Routes(const base::Context& ctx) {
  NetlinkSocket nl("list routes");
  if (base::Error e = nl.Open(NETLINK_ROUTE)) return base::Fail(std::move(e));
  NetlinkRequest dump(RTM_GETROUTE, NLM_F_DUMP);
  rtmsg req{};
  req.rtm_family = AF_UNSPEC;
  dump.Append(req);
  std::vector<Route> routes;
  if (base::Error e = nl.Exchange(ctx, dump, [&](const nlmsghdr* h) { ParseRoute(h, routes); }))
    return base::Fail(std::move(e));
  return routes;
}

}  // namespace tna::platform

// The routing table from GetIpForwardTable2, each route's metric plus its interface's metric,
// which is how Windows itself ranks them. (GetBestRoute2 would rank them for us, but Wine
// answers it "not supported", and GetBestInterfaceEx ignores metrics there.)
#include <winsock2.h>
#include <ws2tcpip.h>
// After the socket headers, which they build on.
#include <iphlpapi.h>
#include <netioapi.h>

#include <atomic>
#include <cstring>
#include <unordered_map>

#include "platform/netif/bounded_query.h"
#include "platform/netif/route.h"
#include "platform/text/text_windows.h"

namespace tna::platform {

namespace {

std::atomic<bool> g_routes_busy{false};

bool IsZero(const uint8_t* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (b[i] != 0) return false;
  }
  return true;
}

std::string AddressText(const SOCKADDR_INET& a) {
  char text[INET6_ADDRSTRLEN] = {};
  if (a.si_family == AF_INET) {
    if (IsZero(reinterpret_cast<const uint8_t*>(&a.Ipv4.sin_addr), 4)) return {};
    inet_ntop(AF_INET, &a.Ipv4.sin_addr, text, sizeof text);
  } else if (a.si_family == AF_INET6) {
    if (IsZero(reinterpret_cast<const uint8_t*>(&a.Ipv6.sin6_addr), 16)) return {};
    inet_ntop(AF_INET6, &a.Ipv6.sin6_addr, text, sizeof text);
  }
  return text;
}

// The interfaces' own metrics by index; none where the system gives none (Wine).
std::unordered_map<NET_IFINDEX, ULONG> InterfaceMetrics(ADDRESS_FAMILY family) {
  std::unordered_map<NET_IFINDEX, ULONG> out;
  MIB_IPINTERFACE_TABLE* table = nullptr;
  if (GetIpInterfaceTable(family, &table) != NO_ERROR || !table) return out;
  for (ULONG i = 0; i < table->NumEntries; ++i)
    out[table->Table[i].InterfaceIndex] = table->Table[i].Metric;
  FreeMibTable(table);
  return out;
}

base::Expected<std::vector<Route>> ReadRoutes() {
  MIB_IPFORWARD_TABLE2* table = nullptr;
  const DWORD rc = GetIpForwardTable2(AF_UNSPEC, &table);
  if (rc != NO_ERROR) return base::Fail("list routes: GetIpForwardTable2: " + win::ErrorText(rc));
  const auto metrics4 = InterfaceMetrics(AF_INET), metrics6 = InterfaceMetrics(AF_INET6);
  std::vector<Route> routes;
  routes.reserve(table->NumEntries);
  for (ULONG i = 0; i < table->NumEntries; ++i) {
    const MIB_IPFORWARD_ROW2& row = table->Table[i];
    const SOCKADDR_INET& dst = row.DestinationPrefix.Prefix;
    Route r;
    if (dst.si_family == AF_INET) {
      r.family = 4;
      std::memcpy(r.destination.data(), &dst.Ipv4.sin_addr, 4);
    } else if (dst.si_family == AF_INET6) {
      r.family = 6;
      std::memcpy(r.destination.data(), &dst.Ipv6.sin6_addr, 16);
    } else {
      continue;
    }
    r.prefix = row.DestinationPrefix.PrefixLength;
    r.gateway = AddressText(row.NextHop);
    r.interface_index = static_cast<int>(row.InterfaceIndex);
    const auto& metrics = r.family == 4 ? metrics4 : metrics6;
    auto m = metrics.find(row.InterfaceIndex);
    r.metric = row.Metric + (m != metrics.end() ? m->second : 0);
    routes.push_back(std::move(r));
  }
  FreeMibTable(table);
  return routes;
}

}  // namespace

base::Expected<std::vector<Route>> Routes(const base::Context& ctx) {
  return BoundedQuery(ctx, g_routes_busy, "list routes", [] { return ReadRoutes(); });
}

}  // namespace tna::platform

// Interface list from GetAdaptersAddresses: every adapter, all address families, with the
// on-link prefix of each unicast address.
#include <winsock2.h>
#include <ws2tcpip.h>
// After the socket headers, which it builds on.
#include <iphlpapi.h>

#include <atomic>
#include <cstdio>
#include <cwchar>

#include "platform/netif/bounded_query.h"
#include "platform/netif/netif.h"
#include "platform/text/text_windows.h"

namespace tna::platform {

namespace {

std::atomic<bool> g_list_busy{false};

// Compressed form: the longest run of two or more zero groups (the first of equal runs)
// becomes "::"; hexadecimal in lower case.
std::string IPv6Text(const uint8_t* b) {
  uint16_t g[8];
  for (int i = 0; i < 8; ++i) g[i] = static_cast<uint16_t>(b[2 * i] << 8 | b[2 * i + 1]);
  int best = -1, best_len = 0;
  for (int i = 0; i < 8;) {
    if (g[i] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && g[j] == 0) ++j;
    if (j - i >= 2 && j - i > best_len) {
      best = i;
      best_len = j - i;
    }
    i = j;
  }
  std::string out;
  char part[8];
  for (int i = 0; i < 8; ++i) {
    if (i == best) {
      out += "::";
      i += best_len - 1;
      continue;
    }
    if (!out.empty() && out.back() != ':') out += ':';
    std::snprintf(part, sizeof part, "%x", g[i]);
    out += part;
  }
  return out;
}

bool AddressText(const SOCKET_ADDRESS& sa, std::string& out) {
  if (!sa.lpSockaddr) return false;
  if (sa.lpSockaddr->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa.lpSockaddr);
    const auto* b = reinterpret_cast<const uint8_t*>(&in->sin_addr);
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
    out = text;
    return true;
  }
  if (sa.lpSockaddr->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa.lpSockaddr);
    out = IPv6Text(reinterpret_cast<const uint8_t*>(&in6->sin6_addr));
    return true;
  }
  return false;
}

unsigned TypeFlags(IFTYPE type) {
  switch (type) {
    case IF_TYPE_ETHERNET_CSMACD:
    case IF_TYPE_ISO88025_TOKENRING:
    case IF_TYPE_IEEE80211:
    case IF_TYPE_IEEE1394:
      return kFlagBroadcast | kFlagMulticast;
    case IF_TYPE_PPP:
    case IF_TYPE_TUNNEL:
      return kFlagPointToPoint | kFlagMulticast;
    case IF_TYPE_SOFTWARE_LOOPBACK:
      return kFlagLoopback | kFlagMulticast;
    case IF_TYPE_ATM:
      return kFlagBroadcast | kFlagPointToPoint | kFlagMulticast;
    default:
      return 0;
  }
}

// The virtual adapters of VPN clients, by words of their driver's description (they are
// Ethernet or "proprietary virtual" adapters to the system).
constexpr const wchar_t* kVPNAdapterWords[] = {
    L"TAP-Windows",   L"Wintun",   L"WireGuard", L"OpenVPN",      L"AnyConnect", L"PANGP",
    L"GlobalProtect", L"Fortinet", L"Juniper",   L"Pulse Secure", L"Ivanti",     L"SonicWall",
    L"Check Point",   L"Zscaler",  L"NordLynx",  L"Tailscale",    L"ProtonVPN",  L"ExpressVPN",
};

bool ContainsFold(const wchar_t* text, const wchar_t* word) {
  const size_t n = std::wcslen(word);
  for (const wchar_t* p = text; *p; ++p) {
    if (_wcsnicmp(p, word, n) == 0) return true;
  }
  return false;
}

bool CarriesVPN(const IP_ADAPTER_ADDRESSES& a) {
  switch (a.IfType) {
    case IF_TYPE_PPP:
      return true;
    case IF_TYPE_TUNNEL:
      // The IPv6 transition tunnels lead to no private network.
      return a.TunnelType != TUNNEL_TYPE_TEREDO && a.TunnelType != TUNNEL_TYPE_6TO4 &&
             a.TunnelType != TUNNEL_TYPE_ISATAP;
    default:
      break;
  }
  if (!a.Description) return false;
  for (const wchar_t* word : kVPNAdapterWords) {
    if (ContainsFold(a.Description, word)) return true;
  }
  return false;
}

base::Expected<std::vector<Interface>> ReadInterfaces() {
  const ULONG flags = GAA_FLAG_INCLUDE_PREFIX;
  ULONG size = 15 * 1024;
  std::vector<unsigned char> buf;
  ULONG rc = ERROR_BUFFER_OVERFLOW;
  // The list can grow between the two calls; ask again while it does.
  for (int tries = 0; tries < 4 && rc == ERROR_BUFFER_OVERFLOW; ++tries) {
    buf.resize(size);
    rc = GetAdaptersAddresses(AF_UNSPEC, flags, nullptr,
                              reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()), &size);
  }
  std::vector<Interface> list;
  if (rc == ERROR_NO_DATA) return list;
  if (rc != NO_ERROR)
    return base::Fail("route ip+net: getadaptersaddresses: " + win::ErrorText(rc));

  for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buf.data()); a; a = a->Next) {
    Interface ifc;
    ifc.index = static_cast<int>(a->IfIndex != 0 ? a->IfIndex : a->Ipv6IfIndex);
    ifc.name = a->FriendlyName ? win::Narrow(a->FriendlyName) : std::string();
    ifc.mtu = a->Mtu == 0xffffffffu ? -1 : static_cast<int64_t>(a->Mtu);
    if (a->PhysicalAddressLength > 0) {
      ULONG n = a->PhysicalAddressLength > 8 ? 8 : a->PhysicalAddressLength;
      ifc.hardware_address.assign(a->PhysicalAddress, a->PhysicalAddress + n);
    }
    if (a->OperStatus == IfOperStatusUp) ifc.flags |= kFlagUp | kFlagRunning;
    ifc.flags |= TypeFlags(a->IfType);

    std::string text;
    for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
      if (AddressText(u->Address, text))
        ifc.addresses.push_back({text, static_cast<int>(u->OnLinkPrefixLength)});
    }
    // Anycast addresses come without a prefix length.
    for (auto* any = a->FirstAnycastAddress; any; any = any->Next) {
      if (AddressText(any->Address, text)) ifc.addresses.push_back({text, -1});
    }
    ifc.tunnel = CarriesVPN(*a);
    for (auto* dns = a->FirstDnsServerAddress; dns; dns = dns->Next) {
      // fec0:0:0:ffff::1 to ::3 stand where IPv6 has no resolver configured: none.
      if (AddressText(dns->Address, text) && !text.starts_with("fec0:0:0:ffff::"))
        ifc.dns_servers.push_back(text);
    }
    list.push_back(std::move(ifc));
  }
  return list;
}

}  // namespace

base::Expected<std::vector<Interface>> Interfaces(const base::Context& ctx) {
  return BoundedQuery(ctx, g_list_busy, "list interfaces", [] { return ReadInterfaces(); });
}

}  // namespace tna::platform

// Link facts from GetIfTable2: one call for every interface's media state, link speeds, kind
// and byte counters, matched to the adapter list by interface index.
#include <winsock2.h>
#include <ws2tcpip.h>
// After the socket headers, which they build on.
#include <iphlpapi.h>
#include <netioapi.h>

#include <algorithm>
#include <atomic>
#include <unordered_map>

#include "platform/netif/bounded_query.h"
#include "platform/netif/link.h"
#include "platform/text/text_windows.h"

namespace tna::platform {

namespace {

std::atomic<bool> g_links_busy{false};

// Bits per second as whole megabits; drivers say "unknown" with 0 or all ones.
int64_t Mbps(ULONG64 bits) {
  if (bits == 0 || bits >= (1ull << 63)) return 0;
  return static_cast<int64_t>(bits / 1'000'000);
}

base::Expected<std::unordered_map<NET_IFINDEX, LinkFacts>> ReadTable() {
  MIB_IF_TABLE2* table = nullptr;
  const DWORD rc = GetIfTable2(&table);
  if (rc != NO_ERROR) return base::Fail("read links: GetIfTable2: " + win::ErrorText(rc));
  std::unordered_map<NET_IFINDEX, LinkFacts> out;
  for (ULONG i = 0; i < table->NumEntries; ++i) {
    const MIB_IF_ROW2& row = table->Table[i];
    LinkFacts f;
    f.carrier = row.MediaConnectState == MediaConnectStateConnected;
    // The faster direction is the link's speed (they differ on Wi-Fi).
    f.speed_mbps = std::max(Mbps(row.TransmitLinkSpeed), Mbps(row.ReceiveLinkSpeed));
    f.wireless = row.Type == IF_TYPE_IEEE80211;
    f.rx_bytes = row.InOctets;
    f.tx_bytes = row.OutOctets;
    out.emplace(row.InterfaceIndex, std::move(f));
  }
  FreeMibTable(table);
  return out;
}

}  // namespace

std::vector<Link> ReadLinks(const base::Context& ctx, const std::vector<Interface>& ifaces) {
  std::vector<Link> out(ifaces.size());
  auto table = BoundedQuery(ctx, g_links_busy, "read links", [] { return ReadTable(); });
  if (!table) return out;
  for (size_t i = 0; i < ifaces.size(); ++i) {
    if (ifaces[i].flags & kFlagLoopback) continue;
    auto it = table->find(static_cast<NET_IFINDEX>(ifaces[i].index));
    if (it == table->end()) {
      out[i].gone = true;
    } else {
      out[i].facts = it->second;
    }
  }
  return out;
}

}  // namespace tna::platform

/*
 * Builds the Linux enrichment table from the kernel's link facts, keyed by interface name. Each
 * interface's link is read once, and its facts are combined with the interface's own flags and
 * hardware address. Interfaces without an entry keep their records' defaults.
 */
#include "collector/network.h"
#include "platform/netif/link_linux.h"

namespace tna::collector {

namespace {

// Wireless wins over any reported speed; otherwise 1000 with duplex "full" gives "1000Mb/s
// full-duplex", and no positive speed gives an empty text.
std::string MediaText(const platform::LinkFacts& f) {
  if (f.wireless) return "IEEE 802.11";
  if (f.speed_mbps <= 0) return {};
  std::string m = std::to_string(f.speed_mbps) + "Mb/s";
  if (!f.duplex.empty()) m += " " + f.duplex + "-duplex";
  return m;
}

}  // namespace

interfaceEnrichment EnrichmentFromLink(const platform::Interface& itf,
                                       const platform::LinkFacts& link) {
  interfaceEnrichment e;
  if (link.wireless) {
    e.HardwarePort = "Wi-Fi";
  } else if (itf.hardware_address.size() == 6 && (itf.flags & platform::kFlagBroadcast)) {
    e.HardwarePort = "Ethernet";
  }
  // Both the up flag and a carrier are needed: an enabled port without a carrier is inactive.
  e.Status = (itf.flags & platform::kFlagUp) && link.carrier ? "active" : "inactive";
  e.Media = MediaText(link);
  e.SpeedMbps = link.speed_mbps;
  e.SpeedLabel = SpeedLabel(link.speed_mbps);
  e.BytesSent = link.tx_bytes;
  e.BytesRecv = link.rx_bytes;
  return e;
}

enrichmentTable InterfaceEnrichmentTable(const std::vector<platform::Interface>& ifaces) {
  enrichmentTable table;
  for (const platform::Interface& itf : ifaces) {
    // The loopback is no link a user would call connected.
    if (itf.flags & platform::kFlagLoopback) continue;
    auto link = platform::ReadLink(itf.name);
    if (link) table.emplace(itf.name, EnrichmentFromLink(itf, *link));
  }
  return table;
}

}  // namespace tna::collector

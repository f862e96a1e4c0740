#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "model/payload.h"
#include "platform/netif/link.h"
#include "platform/netif/netif.h"
#include "platform/netif/route.h"
#include "platform/wifi/wifi.h"

// Network interface statistics: one record per interface, from the interface list, the links
// beneath it, the routing table and the Wi-Fi associations.
namespace tna::collector {

struct interfaceEnrichment {
  std::string HardwarePort;
  std::string Status;
  std::string Media;
  int64_t SpeedMbps = 0;
  std::string SpeedLabel;
  uint64_t BytesSent = 0;
  uint64_t BytesRecv = 0;
};

// What the records are made of, as the system answered.
struct NetworkFacts {
  base::Expected<std::vector<platform::Interface>> interfaces;
  std::vector<platform::Link> links;  // one per interface, or none at all: nothing read
  std::vector<platform::Route> routes;
  std::vector<platform::WiFiFacts> wifi;
  // The addresses of the collector: a VPN that carries the routes to them carries the
  // agent's traffic.
  std::vector<std::string> collector_addresses;
};

// The records of every interface; the system's facts are asked within `ctx`. The collector's
// host is looked up only when some interface could be a VPN.
std::vector<model::NetworkStats> networkStats(const base::Context& ctx,
                                              const std::string& collector_host = "");
std::vector<model::NetworkStats> NetworkStatsFrom(const NetworkFacts& facts);
bool isPrimaryInterface(const model::NetworkStats& item);
std::vector<std::string> stringsFromFlags(std::string_view flags);
// Names of the set flags joined by "|", or "0".
std::string FlagText(unsigned flags);
// "1 Gbps", "2.5 Gbps", "100 Mbps"; empty for 0.
std::string SpeedLabel(int64_t mbps);

// The port, status, media, speed and counters of one interface from its link's facts.
interfaceEnrichment EnrichmentFromLink(const platform::Interface& itf,
                                       const platform::LinkFacts& link);

// The record of a Wi-Fi association: values the driver cannot mean (a signal above 0 dBm or
// below -120 dBm, a quality beyond 0 to 100, a channel beyond 1 to 233) are left out, the
// band comes from the frequency (else from the channel where that is unambiguous), the
// quality from the signal when the system gives none.
model::WiFiLink WiFiLinkFrom(const platform::WiFiFacts& facts);

}  // namespace tna::collector

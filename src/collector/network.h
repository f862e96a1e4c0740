#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "model/payload.h"
#include "platform/netif/netif.h"

namespace tna::platform {
struct LinkFacts;
}  // namespace tna::platform

// Network interface statistics: the portable part in network.cpp, what each system adds in
// network_linux.cpp and network_windows.cpp.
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
using enrichmentTable = std::unordered_map<std::string, interfaceEnrichment>;

std::vector<model::NetworkStats> networkStats();
std::vector<model::NetworkStats> NetworkStatsFrom(
    const base::Expected<std::vector<platform::Interface>>& list);
bool isPrimaryInterface(const model::NetworkStats& item);
std::vector<std::string> stringsFromFlags(std::string_view flags);
// Names of the set flags joined by "|", or "0".
std::string FlagText(unsigned flags);
// "1 Gbps", "2.5 Gbps", "100 Mbps"; empty for 0.
std::string SpeedLabel(int64_t mbps);

// Per system: empty on Windows.
enrichmentTable InterfaceEnrichmentTable(const std::vector<platform::Interface>& ifaces);
// Linux: the entry for one interface from the kernel's link facts.
interfaceEnrichment EnrichmentFromLink(const platform::Interface& itf,
                                       const platform::LinkFacts& link);

}  // namespace tna::collector

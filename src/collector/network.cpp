#include "collector/network.h"

namespace tna::collector {

namespace {

constexpr struct {
  unsigned bit;
  const char* name;
} kFlagNames[] = {
    {platform::kFlagUp, "up"},
    {platform::kFlagBroadcast, "broadcast"},
    {platform::kFlagLoopback, "loopback"},
    {platform::kFlagPointToPoint, "pointtopoint"},
    {platform::kFlagMulticast, "multicast"},
    {platform::kFlagRunning, "running"},
};

std::string AddressText(const platform::InterfaceAddress& a) {
  if (a.prefix < 0) return a.ip;
  return a.ip + "/" + std::to_string(a.prefix);
}

}  // namespace

std::string FlagText(unsigned flags) {
  std::string out;
  for (const auto& f : kFlagNames) {
    if (!(flags & f.bit)) continue;
    if (!out.empty()) out.push_back('|');
    out += f.name;
  }
  return out.empty() ? "0" : out;
}

std::vector<std::string> stringsFromFlags(std::string_view flags) {
  std::vector<std::string> out;
  if (flags.empty()) return out;
  std::string cur;
  for (char c : flags) {
    if (c == '|') {
      out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

std::string SpeedLabel(int64_t mbps) {
  if (mbps <= 0) return {};
  if (mbps < 1000) return std::to_string(mbps) + " Mbps";
  std::string label = std::to_string(mbps / 1000);
  // One decimal at most: 2500 gives "2.5 Gbps".
  if (int64_t tenth = (mbps % 1000) / 100; tenth != 0) label += "." + std::to_string(tenth);
  return label + " Gbps";
}

bool isPrimaryInterface(const model::NetworkStats& item) {
  if (item.Status != "active") return false;
  if (!item.IPAddresses) return false;
  for (const std::string& a : *item.IPAddresses) {
    if (a.starts_with("127.") || a.starts_with("169.254.") || a.starts_with("fe80:")) continue;
    if (a.find('.') != std::string::npos) return true;
  }
  return false;
}

std::vector<model::NetworkStats> NetworkStatsFrom(
    const base::Expected<std::vector<platform::Interface>>& list) {
  std::vector<model::NetworkStats> out;
  if (!list) {
    model::NetworkStats failed;
    failed.CollectError = list.error().text();
    out.push_back(std::move(failed));
    return out;
  }
  const enrichmentTable table = InterfaceEnrichmentTable(*list);
  out.reserve(list->size());
  for (const platform::Interface& itf : *list) {
    model::NetworkStats rec;
    rec.Name = itf.name;
    rec.MACAddress = platform::HardwareAddressText(itf.hardware_address);
    rec.MTU = itf.mtu;
    rec.Flags = stringsFromFlags(FlagText(itf.flags));
    if (auto it = table.find(itf.name); it != table.end()) {
      const interfaceEnrichment& e = it->second;
      rec.HardwarePort = e.HardwarePort;
      rec.Status = e.Status;
      rec.Media = e.Media;
      rec.SpeedMbps = e.SpeedMbps;
      rec.SpeedLabel = e.SpeedLabel;
      rec.BytesSent = e.BytesSent;
      rec.BytesRecv = e.BytesRecv;
    }
    for (const platform::InterfaceAddress& a : itf.addresses) {
      if (!rec.IPAddresses) rec.IPAddresses.emplace();
      rec.IPAddresses->push_back(AddressText(a));
    }
    rec.IsPrimaryGuess = isPrimaryInterface(rec);
    out.push_back(std::move(rec));
  }
  return out;
}

std::vector<model::NetworkStats> networkStats() {
  return NetworkStatsFrom(platform::Interfaces(base::Context::Background()));
}

}  // namespace tna::collector

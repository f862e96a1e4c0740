#include "collector/network.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <set>

#include "net/resolver.h"

namespace tna::collector {

namespace {

// The longest the collector's name may take to resolve, for the routes toward it.
constexpr std::chrono::seconds kCollectorLookupLimit{2};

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

std::string MediaText(const platform::LinkFacts& f) {
  if (f.wireless) return "IEEE 802.11";
  if (f.speed_mbps <= 0) return {};
  std::string m = std::to_string(f.speed_mbps) + "Mb/s";
  if (!f.duplex.empty()) m += " " + f.duplex + "-duplex";
  return m;
}

std::string BandOfFrequency(int64_t mhz) {
  if (mhz >= 2400 && mhz < 2500) return "2.4 GHz";
  if (mhz >= 4900 && mhz < 5925) return "5 GHz";
  if (mhz >= 5925 && mhz <= 7125) return "6 GHz";
  return {};
}

int64_t ChannelOfFrequency(int64_t mhz) {
  if (mhz == 2484) return 14;
  if (mhz >= 2412 && mhz <= 2472) return (mhz - 2407) / 5;
  if (mhz == 5935) return 2;
  if (mhz >= 5955 && mhz <= 7115) return (mhz - 5950) / 5;
  if (mhz >= 4910 && mhz <= 4980) return (mhz - 4000) / 5;
  if (mhz >= 5000 && mhz < 5925) return (mhz - 5000) / 5;
  return 0;
}

// The band of a channel number when only one band has it. The 6 GHz band shares numbers with
// both others and needs 802.11ax or later.
std::string BandOfChannel(int64_t ch, const std::string& phy) {
  const bool can_be_6 = phy.empty() || phy == "802.11ax" || phy == "802.11be";
  const bool in_24 = ch >= 1 && ch <= 14;
  const bool in_5 =
      (ch >= 32 && ch <= 144 && ch % 4 == 0) || (ch >= 149 && ch <= 177 && ch % 4 == 1);
  const bool in_6 = can_be_6 && ((ch >= 1 && ch <= 233 && ch % 4 == 1) || ch == 2);
  if (in_24 + in_5 + in_6 != 1) return {};
  return in_24 ? "2.4 GHz" : in_5 ? "5 GHz" : "6 GHz";
}

// A rate a Wi-Fi link can have; none beyond 100 Gbit/s is.
double Rate(double mbps) { return std::isfinite(mbps) && mbps > 0 && mbps <= 100'000 ? mbps : 0; }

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

interfaceEnrichment EnrichmentFromLink(const platform::Interface& itf,
                                       const platform::LinkFacts& link) {
  interfaceEnrichment e;
  if (link.wireless) {
    e.HardwarePort = "Wi-Fi";
  } else if (itf.hardware_address.size() == 6 && (itf.flags & platform::kFlagBroadcast)) {
    e.HardwarePort = "Ethernet";
  }
  e.Status = (itf.flags & platform::kFlagUp) && link.carrier ? "active" : "inactive";
  e.Media = MediaText(link);
  e.SpeedMbps = link.speed_mbps > 0 ? link.speed_mbps : 0;
  e.SpeedLabel = SpeedLabel(e.SpeedMbps);
  e.BytesSent = link.tx_bytes;
  e.BytesRecv = link.rx_bytes;
  return e;
}

model::WiFiLink WiFiLinkFrom(const platform::WiFiFacts& f) {
  model::WiFiLink w;
  w.SSID = f.ssid;
  if (f.bssid.size() == 6) w.BSSID = platform::HardwareAddressText(f.bssid);
  if (f.signal_dbm && *f.signal_dbm >= -120 && *f.signal_dbm <= 0) w.SignalDBM = *f.signal_dbm;
  if (f.quality) {
    if (*f.quality >= 0 && *f.quality <= 100) w.SignalQuality = *f.quality;
  } else if (w.SignalDBM != 0) {
    // As Windows rates it: -100 dBm and below is 0, -50 dBm and above is 100.
    w.SignalQuality = std::clamp<int64_t>(2 * (w.SignalDBM + 100), 0, 100);
  }
  w.PHY = f.phy;
  if (f.channel >= 1 && f.channel <= 233) {
    w.Channel = f.channel;
  } else {
    w.Channel = ChannelOfFrequency(f.frequency_mhz);
  }
  w.Band = BandOfFrequency(f.frequency_mhz);
  if (w.Band.empty()) w.Band = BandOfChannel(w.Channel, w.PHY);
  w.RxRateMbps = Rate(f.rx_mbps);
  w.TxRateMbps = Rate(f.tx_mbps);
  w.LocationDenied = f.location_denied;
  return w;
}

std::vector<model::NetworkStats> NetworkStatsFrom(const NetworkFacts& facts) {
  std::vector<model::NetworkStats> out;
  if (!facts.interfaces) {
    model::NetworkStats failed;
    failed.CollectError = facts.interfaces.error().text();
    out.push_back(std::move(failed));
    return out;
  }
  const std::vector<platform::Interface>& ifaces = *facts.interfaces;
  const bool have_links = facts.links.size() == ifaces.size();
  auto gone = [&](size_t i) { return have_links && facts.links[i].gone; };

  // The interface of the route to the Internet, when it is still there.
  int primary = 0;
  if (const platform::Route* r = platform::InternetRoute(facts.routes, ifaces)) {
    for (size_t i = 0; i < ifaces.size(); ++i) {
      if (ifaces[i].index == r->interface_index && !gone(i)) primary = r->interface_index;
    }
  }
  std::set<int> to_collector;
  for (const std::string& a : facts.collector_addresses) {
    int family = 0;
    std::array<uint8_t, 16> bytes;
    if (!platform::ParseAddress(a, family, bytes)) continue;
    if (const platform::Route* r = platform::BestRoute(facts.routes, ifaces, family, bytes.data()))
      to_collector.insert(r->interface_index);
  }

  out.reserve(ifaces.size());
  for (size_t i = 0; i < ifaces.size(); ++i) {
    const platform::Interface& itf = ifaces[i];
    if (gone(i)) continue;
    model::NetworkStats rec;
    rec.Name = itf.name;
    rec.MACAddress = platform::HardwareAddressText(itf.hardware_address);
    rec.MTU = itf.mtu;
    rec.Flags = stringsFromFlags(FlagText(itf.flags));
    if (have_links && facts.links[i].facts) {
      const interfaceEnrichment e = EnrichmentFromLink(itf, *facts.links[i].facts);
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
    // Without a route to the Internet, the guess from the record alone.
    rec.IsPrimaryGuess = primary != 0 ? itf.index == primary : isPrimaryInterface(rec);
    rec.VPN =
        itf.tunnel && ((primary != 0 && itf.index == primary) || to_collector.contains(itf.index));
    for (const platform::WiFiFacts& w : facts.wifi) {
      if (w.interface_index == itf.index) rec.WiFi = WiFiLinkFrom(w);
    }
    out.push_back(std::move(rec));
  }
  return out;
}

std::vector<model::NetworkStats> networkStats(const base::Context& ctx,
                                              const std::string& collector_host) {
  NetworkFacts f;
  f.interfaces = platform::Interfaces(ctx);
  if (!f.interfaces) return NetworkStatsFrom(f);
  f.links = platform::ReadLinks(ctx, *f.interfaces);
  if (auto routes = platform::Routes(ctx)) f.routes = std::move(*routes);
  bool wireless = false, tunnel = false;
  for (const platform::Link& l : f.links) wireless = wireless || (l.facts && l.facts->wireless);
  for (const platform::Interface& itf : *f.interfaces) tunnel = tunnel || itf.tunnel;
  if (wireless) {
    if (auto wifi = platform::WiFiLinks(ctx)) f.wifi = std::move(*wifi);
  }
  if (tunnel && !collector_host.empty()) {
    if (net::IsAddressLiteral(collector_host)) {
      f.collector_addresses = {collector_host};
    } else if (auto found =
                   net::LookupHost(ctx.WithTimeout(kCollectorLookupLimit), collector_host)) {
      f.collector_addresses = std::move(*found);
    }
  }
  return NetworkStatsFrom(f);
}

}  // namespace tna::collector

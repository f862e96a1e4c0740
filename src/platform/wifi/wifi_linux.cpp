// Wi-Fi links from nl80211 over generic netlink, which any user may ask: the interfaces, and
// the access point of each client among them. /proc/net/wireless gives the signal where
// nl80211 does not.
#include <linux/genetlink.h>
#include <linux/netlink.h>
#include <linux/nl80211.h>
#include <net/if.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cstring>
#include <string>
#include <vector>

#include "base/strings.h"
#include "platform/fs/fs.h"
#include "platform/netif/bounded_query.h"
#include "platform/netif/netlink_linux.h"
#include "platform/wifi/wifi_linux.h"

namespace tna::platform {

namespace {

std::atomic<bool> g_wifi_busy{false};

// What a rate attribute set tells: the rate in Mbit/s and the standard its modulation is of.
struct Rate {
  double mbps = 0;
  std::string phy;
};

Rate RateFrom(const NetlinkAttr& nested, int64_t frequency_mhz) {
  Rate r;
  uint32_t rate100k = 0;
  for (NetlinkAttr a : NetlinkAttrs(nested)) {
    switch (a.type) {
      case NL80211_RATE_INFO_BITRATE32:
        rate100k = a.As<uint32_t>();
        break;
      case NL80211_RATE_INFO_BITRATE:
        if (rate100k == 0) rate100k = a.As<uint16_t>();
        break;
      case NL80211_RATE_INFO_EHT_MCS:
        r.phy = "802.11be";
        break;
      case NL80211_RATE_INFO_HE_MCS:
        if (r.phy.empty()) r.phy = "802.11ax";
        break;
      case NL80211_RATE_INFO_VHT_MCS:
        if (r.phy.empty()) r.phy = "802.11ac";
        break;
      case NL80211_RATE_INFO_MCS:
        if (r.phy.empty()) r.phy = "802.11n";
        break;
      default:
        break;
    }
  }
  r.mbps = rate100k / 10.0;
  // Legacy rates: OFDM on 5 GHz is 802.11a; on 2.4 GHz above 11 Mbit/s 802.11g, else b.
  if (r.phy.empty() && r.mbps > 0) {
    r.phy = frequency_mhz >= 5000 ? "802.11a" : r.mbps > 11 ? "802.11g" : "802.11b";
  }
  return r;
}

}  // namespace

WiFiFacts WiFiFactsFromNl80211(std::string_view interface_attrs, std::string_view station_attrs,
                               bool* associated) {
  WiFiFacts f;
  uint32_t type = 0;
  for (NetlinkAttr a : NetlinkAttrs(interface_attrs.data(), interface_attrs.size())) {
    switch (a.type) {
      case NL80211_ATTR_IFINDEX:
        f.interface_index = static_cast<int>(a.As<uint32_t>());
        break;
      case NL80211_ATTR_IFTYPE:
        type = a.As<uint32_t>();
        break;
      case NL80211_ATTR_SSID:
        f.ssid.assign(reinterpret_cast<const char*>(a.data), std::min<size_t>(a.size, 32));
        break;
      case NL80211_ATTR_WIPHY_FREQ:
        f.frequency_mhz = a.As<uint32_t>();
        break;
      default:
        break;
    }
  }
  bool has_station = false;
  std::optional<int64_t> signal, average;
  Rate tx, rx;
  for (NetlinkAttr a : NetlinkAttrs(station_attrs.data(), station_attrs.size())) {
    if (a.type == NL80211_ATTR_MAC && a.size == 6) {
      f.bssid.assign(a.data, a.data + 6);
      has_station = true;
    }
    if (a.type != NL80211_ATTR_STA_INFO) continue;
    for (NetlinkAttr info : NetlinkAttrs(a)) {
      switch (info.type) {
        case NL80211_STA_INFO_SIGNAL:
          if (info.size >= 1) signal = static_cast<int8_t>(info.data[0]);
          break;
        case NL80211_STA_INFO_SIGNAL_AVG:
          if (info.size >= 1) average = static_cast<int8_t>(info.data[0]);
          break;
        case NL80211_STA_INFO_TX_BITRATE:
          tx = RateFrom(info, f.frequency_mhz);
          break;
        case NL80211_STA_INFO_RX_BITRATE:
          rx = RateFrom(info, f.frequency_mhz);
          break;
        default:
          break;
      }
    }
  }
  // The average is steadier than the last frame's level.
  f.signal_dbm = average ? average : signal;
  f.tx_mbps = tx.mbps;
  f.rx_mbps = rx.mbps;
  f.phy = !tx.phy.empty() ? tx.phy : rx.phy;
  const bool client = type == NL80211_IFTYPE_STATION || type == NL80211_IFTYPE_P2P_CLIENT;
  *associated = client && has_station;
  return f;
}

std::optional<int64_t> ProcWirelessSignal(std::string_view text, std::string_view name) {
  // " wlan0: 0000   54.  -56.  -256 ...": status, link quality, level, noise.
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    line = base::Trim(line);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || line.substr(0, colon) != name) continue;
    std::vector<std::string_view> fields;
    std::string_view rest = line.substr(colon + 1);
    for (size_t at = 0; at < rest.size();) {
      const size_t start = rest.find_first_not_of(" \t", at);
      if (start == std::string_view::npos) break;
      const size_t end = std::min(rest.find_first_of(" \t", start), rest.size());
      fields.push_back(rest.substr(start, end - start));
      at = end;
    }
    if (fields.size() < 3) return std::nullopt;
    std::string_view level = base::TrimRight(fields[2], ".");
    int64_t v = 0;
    auto [end, ec] = std::from_chars(level.data(), level.data() + level.size(), v);
    if (ec != std::errc() || end != level.data() + level.size()) return std::nullopt;
    // Old drivers write the level as an unsigned byte; beyond that no level is above 0 dBm.
    if (v > 0 && v < 256) v -= 256;
    if (v > 0) return std::nullopt;
    return v;
  }
  return std::nullopt;
}

namespace {

// The generic netlink family id of nl80211; 0 when the kernel has no wireless stack.
base::Expected<uint16_t> FamilyID(const base::Context& ctx, NetlinkSocket& nl) {
  NetlinkRequest req(GENL_ID_CTRL, 0);
  genlmsghdr g{};
  g.cmd = CTRL_CMD_GETFAMILY;
  g.version = 1;
  req.Append(g);
  req.Attribute(CTRL_ATTR_FAMILY_NAME, std::string_view(NL80211_GENL_NAME));
  uint16_t id = 0;
  base::Error e = nl.Exchange(ctx, req, [&](const nlmsghdr* h) {
    if (h->nlmsg_len < NLMSG_LENGTH(GENL_HDRLEN)) return;
    const auto* body = static_cast<const uint8_t*>(NLMSG_DATA(h)) + GENL_HDRLEN;
    for (NetlinkAttr a : NetlinkAttrs(body, h->nlmsg_len - NLMSG_LENGTH(GENL_HDRLEN))) {
      if (a.type == CTRL_ATTR_FAMILY_ID) id = a.As<uint16_t>();
    }
  });
  // No such family: no cfg80211 in this kernel.
  if (e && id == 0) {
    if (e.kind() == base::ErrorKind::kNotFound) return 0;
    return base::Fail(std::move(e));
  }
  return id;
}

// The attributes of every answer to `cmd` (a dump), each after its generic netlink header.
base::Error Dump(const base::Context& ctx, NetlinkSocket& nl, uint16_t family, uint8_t cmd,
                 int ifindex, std::vector<std::string>& out) {
  NetlinkRequest req(family, NLM_F_DUMP);
  genlmsghdr g{};
  g.cmd = cmd;
  req.Append(g);
  if (ifindex != 0) req.Attribute(NL80211_ATTR_IFINDEX, static_cast<uint32_t>(ifindex));
  return nl.Exchange(ctx, req, [&](const nlmsghdr* h) {
    if (h->nlmsg_len < NLMSG_LENGTH(GENL_HDRLEN)) return;
    const char* body = static_cast<const char*>(NLMSG_DATA(h)) + GENL_HDRLEN;
    out.emplace_back(body, h->nlmsg_len - NLMSG_LENGTH(GENL_HDRLEN));
  });
}

base::Expected<std::vector<WiFiFacts>> ReadWiFi(const base::Context& ctx) {
  std::vector<WiFiFacts> links;
  NetlinkSocket nl("wifi");
  if (base::Error e = nl.Open(NETLINK_GENERIC)) return base::Fail(std::move(e));
  auto family = FamilyID(ctx, nl);
  if (!family) return base::Fail(family.error());
  const auto wireless = ReadFile("/proc/net/wireless");
  if (*family != 0) {
    std::vector<std::string> interfaces;
    if (base::Error e = Dump(ctx, nl, *family, NL80211_CMD_GET_INTERFACE, 0, interfaces))
      return base::Fail(std::move(e));
    for (const std::string& itf : interfaces) {
      bool associated = false;
      WiFiFacts f = WiFiFactsFromNl80211(itf, {}, &associated);
      if (f.interface_index == 0) continue;
      std::vector<std::string> stations;
      // An interface that went away meanwhile answers with an error: it has no link.
      if (Dump(ctx, nl, *family, NL80211_CMD_GET_STATION, f.interface_index, stations)) continue;
      f = WiFiFactsFromNl80211(itf, stations.empty() ? std::string_view() : stations.front(),
                               &associated);
      if (!associated) continue;
      if (!f.signal_dbm && wireless) {
        char name[IF_NAMESIZE] = {};
        if (if_indextoname(static_cast<unsigned>(f.interface_index), name))
          f.signal_dbm = ProcWirelessSignal(*wireless, name);
      }
      links.push_back(std::move(f));
    }
    return links;
  }
  // Drivers outside nl80211 still give their signal to the older interface.
  if (!wireless) return links;
  std::string_view rest = *wireless;
  while (!rest.empty()) {
    const size_t nl_at = rest.find('\n');
    std::string_view line = base::Trim(rest.substr(0, nl_at));
    rest = nl_at == std::string_view::npos ? std::string_view() : rest.substr(nl_at + 1);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const std::string name(line.substr(0, colon));
    const unsigned index = if_nametoindex(name.c_str());
    auto signal = ProcWirelessSignal(line, name);
    if (index == 0 || !signal) continue;
    WiFiFacts f;
    f.interface_index = static_cast<int>(index);
    f.signal_dbm = signal;
    links.push_back(std::move(f));
  }
  return links;
}

}  // namespace

base::Expected<std::vector<WiFiFacts>> WiFiLinks(const base::Context& ctx) {
  // The driver answers nl80211 itself and may take its time; the wait is bounded apart.
  return BoundedQuery(ctx, g_wifi_busy, "wifi", [ctx] { return ReadWiFi(ctx); });
}

}  // namespace tna::platform

// From the systems' Wi-Fi answers to the record: recorded answers of the Windows native Wi-Fi
// API (its connection structure as bytes) and of nl80211 (attribute sets), read by the
// platform layer and judged by the collector.
#include <linux/netlink.h>
#include <linux/nl80211.h>

#include <cstring>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "collector/network.h"
#include "model/payload_encoder.h"
#include "platform/wifi/wifi_linux.h"
#include "platform/wifi/wlan_answers.h"

namespace tna::collector {
namespace {

using platform::WlanAnswers;

// WLAN_CONNECTION_ATTRIBUTES as recorded from the API, laid out as its documentation gives it:
// the state and mode, the profile name (256 UTF-16 units), then the association attributes.
struct Connection {
  std::string ssid;
  uint32_t ssid_length = UINT32_MAX;  // the SSID's own length unless set
  std::vector<uint8_t> bssid = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
  uint32_t phy = 0;
  uint32_t quality = 0;
  uint32_t rx_kbps = 0, tx_kbps = 0;

  std::string Bytes() const {
    std::string b(604, '\0');
    auto put = [&](size_t at, uint32_t v) {
      for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
    };
    put(0, 1);  // wlan_interface_state_connected
    const size_t assoc = 8 + 512;
    put(assoc, ssid_length == UINT32_MAX ? static_cast<uint32_t>(ssid.size()) : ssid_length);
    std::memcpy(b.data() + assoc + 4, ssid.data(), std::min<size_t>(ssid.size(), 32));
    put(assoc + 36, 1);  // dot11_BSS_type_infrastructure
    std::memcpy(b.data() + assoc + 40, bssid.data(), bssid.size());
    put(assoc + 48, phy);
    put(assoc + 56, quality);
    put(assoc + 60, rx_kbps);
    put(assoc + 64, tx_kbps);
    return b;
  }
};

WlanAnswers Windows(const Connection& c, std::optional<int32_t> rssi, std::optional<uint32_t> ch,
                    std::optional<uint32_t> khz) {
  WlanAnswers a;
  a.interface_index = 7;
  a.connection = c.Bytes();
  a.rssi = rssi;
  a.channel = ch;
  a.frequency_khz = khz;
  return a;
}

// An attribute set as the kernel writes it: length, type, value, padded to 4 bytes.
class Attrs {
 public:
  Attrs& Put(uint16_t type, const void* data, size_t size) {
    const uint16_t len = static_cast<uint16_t>(4 + size);
    bytes_.append(reinterpret_cast<const char*>(&len), 2);
    bytes_.append(reinterpret_cast<const char*>(&type), 2);
    bytes_.append(static_cast<const char*>(data), size);
    bytes_.append((4 - size % 4) % 4, '\0');
    return *this;
  }
  Attrs& U8(uint16_t type, uint8_t v) { return Put(type, &v, 1); }
  Attrs& U16(uint16_t type, uint16_t v) { return Put(type, &v, 2); }
  Attrs& U32(uint16_t type, uint32_t v) { return Put(type, &v, 4); }
  Attrs& Text(uint16_t type, const std::string& s) { return Put(type, s.data(), s.size()); }
  Attrs& Nest(uint16_t type, const Attrs& inner) {
    return Put(type | NLA_F_NESTED, inner.bytes_.data(), inner.bytes_.size());
  }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

Attrs Interface(uint32_t type, const std::string& ssid, uint32_t mhz) {
  Attrs a;
  a.U32(NL80211_ATTR_IFINDEX, 3).Text(NL80211_ATTR_IFNAME, "wlan0").U32(NL80211_ATTR_IFTYPE, type);
  if (!ssid.empty()) a.Text(NL80211_ATTR_SSID, ssid);
  if (mhz) a.U32(NL80211_ATTR_WIPHY_FREQ, mhz);
  return a;
}

Attrs Station(std::optional<int8_t> signal, std::optional<int8_t> average, const Attrs& tx,
              const Attrs& rx) {
  const uint8_t ap[6] = {0xaa, 0xbb, 0xcc, 0x00, 0x11, 0x22};
  Attrs info;
  if (signal) info.U8(NL80211_STA_INFO_SIGNAL, static_cast<uint8_t>(*signal));
  if (average) info.U8(NL80211_STA_INFO_SIGNAL_AVG, static_cast<uint8_t>(*average));
  info.Nest(NL80211_STA_INFO_TX_BITRATE, tx).Nest(NL80211_STA_INFO_RX_BITRATE, rx);
  Attrs s;
  s.Put(NL80211_ATTR_MAC, ap, 6).Nest(NL80211_ATTR_STA_INFO, info);
  return s;
}

// A rate in units of 100 kbit/s, and the modulation attribute that tells its standard.
Attrs Rate(uint32_t rate100k, int mcs_attr = 0) {
  Attrs r;
  r.U32(NL80211_RATE_INFO_BITRATE32, rate100k);
  if (mcs_attr) r.U8(static_cast<uint16_t>(mcs_attr), 9);
  return r;
}

struct Nl80211 {
  Attrs itf;
  Attrs station;
};

std::optional<model::WiFiLink> Record(const std::variant<WlanAnswers, Nl80211>& answer) {
  if (const auto* w = std::get_if<WlanAnswers>(&answer))
    return WiFiLinkFrom(platform::WiFiFactsFromWlan(*w));
  const auto& n = std::get<Nl80211>(answer);
  bool associated = false;
  platform::WiFiFacts f =
      platform::WiFiFactsFromNl80211(n.itf.bytes(), n.station.bytes(), &associated);
  if (!associated) return std::nullopt;
  return WiFiLinkFrom(f);
}

std::string Show(const std::optional<model::WiFiLink>& w) {
  if (!w) return "no record";
  return "ssid=" + w->SSID + " bssid=" + w->BSSID + " dbm=" + std::to_string(w->SignalDBM) +
         " quality=" + std::to_string(w->SignalQuality) + " ch=" + std::to_string(w->Channel) +
         " band=" + w->Band + " phy=" + w->PHY + " rx=" + std::to_string(w->RxRateMbps) +
         " tx=" + std::to_string(w->TxRateMbps) + (w->LocationDenied ? " denied" : "");
}

TEST(WiFiLinkTest, RecordedAnswersGiveTheRecord) {
  const Connection office{
      .ssid = "Escritório", .phy = 8, .quality = 84, .rx_kbps = 866700, .tx_kbps = 780000};
  WlanAnswers denied;
  denied.interface_index = 7;
  denied.location_allowed = false;
  denied.connection_error = 5;
  denied.rssi = -61;
  denied.channel = 6;
  WlanAnswers refused = denied;
  refused.location_allowed = true;  // the consent said yes, the API still refused
  refused.channel = 149;
  Connection zero_ap = office;
  zero_ap.bssid = {0, 0, 0, 0, 0, 0};
  Connection long_name = office;
  long_name.ssid = std::string(32, 'x');
  long_name.ssid_length = 4000;  // what a broken driver may report

  const struct {
    const char* name;
    std::variant<WlanAnswers, Nl80211> answer;
    std::optional<model::WiFiLink> want;
  } cases[] = {
      {"Windows, 5 GHz 802.11ac, all given", Windows(office, -58, 36, 5180000),
       model::WiFiLink{.SSID = "Escritório",
                       .BSSID = "11:22:33:44:55:66",
                       .SignalDBM = -58,
                       .SignalQuality = 84,
                       .Channel = 36,
                       .Band = "5 GHz",
                       .PHY = "802.11ac",
                       .RxRateMbps = 866.7,
                       .TxRateMbps = 780}},
      {"Windows, location denied: no name, no access point; the signal and channel stay", denied,
       model::WiFiLink{.SignalDBM = -61,
                       .SignalQuality = 78,
                       .Channel = 6,
                       .Band = "2.4 GHz",
                       .LocationDenied = true}},
      {"Windows, the API refuses the connection", refused,
       model::WiFiLink{
           .SignalDBM = -61, .SignalQuality = 78, .Channel = 149, .LocationDenied = true}},
      {"Windows, 6 GHz 802.11ax by its frequency",
       Windows({.ssid = "Lab6", .phy = 10, .quality = 60, .rx_kbps = 2401900}, -70, 1, 5955000),
       model::WiFiLink{.SSID = "Lab6",
                       .BSSID = "11:22:33:44:55:66",
                       .SignalDBM = -70,
                       .SignalQuality = 60,
                       .Channel = 1,
                       .Band = "6 GHz",
                       .PHY = "802.11ax",
                       .RxRateMbps = 2401.9}},
      {"Windows, 2.4 GHz by the channel alone",
       Windows({.ssid = "Casa", .phy = 7, .quality = 40}, -80, 11, std::nullopt),
       model::WiFiLink{.SSID = "Casa",
                       .BSSID = "11:22:33:44:55:66",
                       .SignalDBM = -80,
                       .SignalQuality = 40,
                       .Channel = 11,
                       .Band = "2.4 GHz",
                       .PHY = "802.11n"}},
      {"Windows, channel 1 of 802.11ax could be 2.4 or 6 GHz: no band",
       Windows({.ssid = "Casa", .phy = 10, .quality = 40}, -80, 1, std::nullopt),
       model::WiFiLink{.SSID = "Casa",
                       .BSSID = "11:22:33:44:55:66",
                       .SignalDBM = -80,
                       .SignalQuality = 40,
                       .Channel = 1,
                       .PHY = "802.11ax"}},
      {"Windows, a signal above 0 dBm and a quality above 100 are left out",
       Windows({.ssid = "Casa", .phy = 7, .quality = 150}, 5, 300, 2437000),
       model::WiFiLink{.SSID = "Casa",
                       .BSSID = "11:22:33:44:55:66",
                       .Channel = 6,
                       .Band = "2.4 GHz",
                       .PHY = "802.11n"}},
      {"Windows, a signal below -120 dBm is left out",
       Windows({.ssid = "Casa", .quality = 1}, -130, 6, std::nullopt),
       model::WiFiLink{.SSID = "Casa",
                       .BSSID = "11:22:33:44:55:66",
                       .SignalQuality = 1,
                       .Channel = 6,
                       .Band = "2.4 GHz"}},
      {"Windows, an all-zero access point is none", Windows(zero_ap, -58, 36, 5180000),
       model::WiFiLink{.SSID = "Escritório",
                       .SignalDBM = -58,
                       .SignalQuality = 84,
                       .Channel = 36,
                       .Band = "5 GHz",
                       .PHY = "802.11ac",
                       .RxRateMbps = 866.7,
                       .TxRateMbps = 780}},
      {"Windows, a name longer than 32 bytes is cut at 32", Windows(long_name, -58, 36, 5180000),
       model::WiFiLink{.SSID = std::string(32, 'x'),
                       .BSSID = "11:22:33:44:55:66",
                       .SignalDBM = -58,
                       .SignalQuality = 84,
                       .Channel = 36,
                       .Band = "5 GHz",
                       .PHY = "802.11ac",
                       .RxRateMbps = 866.7,
                       .TxRateMbps = 780}},
      {"Linux, 5 GHz 802.11ax: the average signal, rates in 100 kbit/s",
       Nl80211{Interface(NL80211_IFTYPE_STATION, "Casa", 5500),
               Station(-47, -49, Rate(12010, NL80211_RATE_INFO_HE_MCS),
                       Rate(8647, NL80211_RATE_INFO_HE_MCS))},
       model::WiFiLink{.SSID = "Casa",
                       .BSSID = "aa:bb:cc:00:11:22",
                       .SignalDBM = -49,
                       .SignalQuality = 100,
                       .Channel = 100,
                       .Band = "5 GHz",
                       .PHY = "802.11ax",
                       .RxRateMbps = 864.7,
                       .TxRateMbps = 1201}},
      {"Linux, 2.4 GHz legacy 54 Mbit/s is 802.11g",
       Nl80211{Interface(NL80211_IFTYPE_STATION, "Cafe", 2437),
               Station(-71, std::nullopt, Rate(540), Rate(480))},
       model::WiFiLink{.SSID = "Cafe",
                       .BSSID = "aa:bb:cc:00:11:22",
                       .SignalDBM = -71,
                       .SignalQuality = 58,
                       .Channel = 6,
                       .Band = "2.4 GHz",
                       .PHY = "802.11g",
                       .RxRateMbps = 48,
                       .TxRateMbps = 54}},
      {"Linux, 6 GHz 802.11be",
       Nl80211{Interface(NL80211_IFTYPE_STATION, "Lab7", 6115),
               Station(-60, std::nullopt, Rate(28820, NL80211_RATE_INFO_EHT_MCS), Rate(0))},
       model::WiFiLink{.SSID = "Lab7",
                       .BSSID = "aa:bb:cc:00:11:22",
                       .SignalDBM = -60,
                       .SignalQuality = 80,
                       .Channel = 33,
                       .Band = "6 GHz",
                       .PHY = "802.11be",
                       .TxRateMbps = 2882}},
      {"Linux, a signal of +3 dBm is left out, and no quality comes of it",
       Nl80211{Interface(NL80211_IFTYPE_STATION, "Casa", 2412),
               Station(3, std::nullopt, Rate(722, NL80211_RATE_INFO_MCS), Rate(0))},
       model::WiFiLink{.SSID = "Casa",
                       .BSSID = "aa:bb:cc:00:11:22",
                       .Channel = 1,
                       .Band = "2.4 GHz",
                       .PHY = "802.11n",
                       .TxRateMbps = 72.2}},
      {"Linux, no access point: not associated",
       Nl80211{Interface(NL80211_IFTYPE_STATION, "", 0), Attrs()}, std::nullopt},
      {"Linux, an access point of our own is no association",
       Nl80211{Interface(NL80211_IFTYPE_AP, "Hotspot", 2437),
               Station(-50, std::nullopt, Rate(650), Rate(650))},
       std::nullopt},
  };
  for (const auto& c : cases) {
    const auto got = Record(c.answer);
    EXPECT_EQ(got, c.want) << c.name << "\n got: " << Show(got) << "\nwant: " << Show(c.want);
  }
}

TEST(WiFiLinkTest, ANameThatIsNotTextIsWrittenEscaped) {
  model::Payload p;
  model::NetworkStats n;
  n.Name = "Wi-Fi";
  n.WiFi = WiFiLinkFrom({.ssid = std::string("Caf\xe9\x01\n<x>", 9), .signal_dbm = -50});
  p.System.Network = std::vector<model::NetworkStats>{n};
  auto json = model::EncodePayload(p);
  ASSERT_TRUE(json) << json.error().text();
  EXPECT_NE(json->find(R"("wifi":{"ssid":"Caf\ufffd\u0001\n\u003cx\u003e","signal_dbm":-50,)"),
            std::string::npos)
      << *json;
}

TEST(WiFiLinkTest, TruncatedAttributesStopTheReading) {
  Attrs itf = Interface(NL80211_IFTYPE_STATION, "Casa", 5180);
  std::string cut = itf.bytes();
  // The last attribute claims more bytes than there are.
  cut[cut.size() - 8] = static_cast<char>(0x40);
  bool associated = false;
  platform::WiFiFacts f = platform::WiFiFactsFromNl80211(
      cut, Station(-50, std::nullopt, Rate(100), Rate(100)).bytes(), &associated);
  EXPECT_TRUE(associated);
  EXPECT_EQ(f.ssid, "Casa");
  EXPECT_EQ(f.frequency_mhz, 0);
  EXPECT_EQ(f.signal_dbm, -50);
}

TEST(ProcWirelessSignalTest, Levels) {
  const std::string text =
      "Inter-| sta-|   Quality        |   Discarded packets               | Missed | WE\n"
      " face | tus | link level noise |  nwid  crypt   frag  retry   misc | beacon | 22\n"
      " wlan0: 0000   54.  -56.  -256        0      0      0      0    246        0\n"
      "  wlp2s0: 0000   70.  200.  -256        0      0      0      0      0        0\n"
      "  broken: 0000   70.  abc.  -256\n"
      "  high: 0000   70.  300.  -256\n"
      "  short: 0000\n";
  const struct {
    const char* name;
    std::optional<int64_t> want;
  } cases[] = {
      {"wlan0", -56},           {"wlp2s0", -56},  // an unsigned byte, as old drivers write it
      {"broken", std::nullopt}, {"high", std::nullopt}, {"short", std::nullopt},
      {"wlan1", std::nullopt},  {"wlan", std::nullopt},
  };
  for (const auto& c : cases)
    EXPECT_EQ(platform::ProcWirelessSignal(text, c.name), c.want) << c.name;
}

TEST(MayAskForNetworkNameTest, NeverWhereAskingWouldPrompt) {
  const std::optional<std::string> allow = "Allow", deny = "Deny", none;
  const struct {
    const char* name;
    uint32_t build;
    std::optional<std::string> machine, user, desktop;
    bool want;
  } cases[] = {
      {"before 24H2 there is no such consent", 22631, none, none, none, true},
      {"24H2, the user allows desktop programs", 26100, allow, allow, allow, true},
      {"24H2, the machine denies", 26100, deny, allow, allow, false},
      {"24H2, the user denies", 26100, allow, deny, allow, false},
      {"24H2, desktop programs denied", 26100, allow, allow, deny, false},
      {"24H2, never decided: asking would prompt", 26100, none, none, none, false},
      {"24H2, the user decided but desktop programs not yet", 26200, none, allow, none, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::MayAskForNetworkName(c.build, c.machine, c.user, c.desktop), c.want)
        << c.name;
  }
}

}  // namespace
}  // namespace tna::collector

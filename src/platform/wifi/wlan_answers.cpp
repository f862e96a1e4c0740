#include "platform/wifi/wlan_answers.h"

#include <algorithm>
#include <cstring>

namespace tna::platform {

namespace {

uint32_t U32(const std::string& b, size_t at) {
  uint8_t v[4];
  std::memcpy(v, b.data() + at, 4);
  return static_cast<uint32_t>(v[0]) | static_cast<uint32_t>(v[1]) << 8 |
         static_cast<uint32_t>(v[2]) << 16 | static_cast<uint32_t>(v[3]) << 24;
}

// DOT11_PHY_TYPE's values as the standards are called.
std::string PhyName(uint32_t type) {
  switch (type) {
    case 4:
      return "802.11a";
    case 5:
      return "802.11b";
    case 6:
      return "802.11g";
    case 7:
      return "802.11n";
    case 8:
      return "802.11ac";
    case 9:
      return "802.11ad";
    case 10:
      return "802.11ax";
    case 11:
      return "802.11be";
    default:
      return {};
  }
}

}  // namespace

WiFiFacts WiFiFactsFromWlan(const WlanAnswers& a) {
  WiFiFacts f;
  f.interface_index = a.interface_index;
  if (a.rssi) f.signal_dbm = *a.rssi;
  if (a.channel) f.channel = *a.channel;
  if (a.frequency_khz) f.frequency_mhz = *a.frequency_khz / 1000;
  f.location_denied = !a.location_allowed || a.connection_error == wlan::kAccessDenied;
  if (a.connection_error != 0 || a.connection.size() < wlan::kConnectionSize) return f;

  const std::string& c = a.connection;
  const uint32_t ssid_length = std::min<uint32_t>(U32(c, wlan::kSSIDLength), 32);
  f.ssid.assign(c.data() + wlan::kSSID, ssid_length);
  bool any = false;
  for (size_t i = 0; i < 6; ++i) any = any || c[wlan::kBSSID + i] != 0;
  // An all-zero access point is one the system left out.
  if (any) {
    const auto* b = reinterpret_cast<const uint8_t*>(c.data() + wlan::kBSSID);
    f.bssid.assign(b, b + 6);
  }
  f.phy = PhyName(U32(c, wlan::kPhyType));
  f.quality = U32(c, wlan::kSignalQuality);
  f.rx_mbps = U32(c, wlan::kRxRate) / 1000.0;
  f.tx_mbps = U32(c, wlan::kTxRate) / 1000.0;
  return f;
}

bool MayAskForNetworkName(uint32_t build, const std::optional<std::string>& machine,
                          const std::optional<std::string>& user,
                          const std::optional<std::string>& desktop_programs) {
  if (build < 26100) return true;
  if (machine && *machine == "Deny") return false;
  return user && *user == "Allow" && desktop_programs && *desktop_programs == "Allow";
}

}  // namespace tna::platform

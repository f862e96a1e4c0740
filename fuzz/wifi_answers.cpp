// The systems' Wi-Fi answers, which carry a network's name from the air: nl80211's attribute
// sets (TNA_FUZZ_WIFI_NL80211: the first byte splits the input into the interface's and the
// access point's attributes) and the Windows API's answers (else: a byte of which answers
// came, the signal, channel and frequency, then the connection structure's bytes). Each goes
// on to the record, whose values must stay in their ranges.
#include <cstring>
#include <string>

#include "check.h"
#include "collector/network.h"
#include "platform/wifi/wlan_answers.h"
#if TNA_FUZZ_WIFI_NL80211
#include "platform/wifi/wifi_linux.h"
#endif

namespace {

void CheckRecord(const tna::model::WiFiLink& w) {
  FUZZ_CHECK(w.SSID.size() <= 32);
  FUZZ_CHECK(w.BSSID.empty() || w.BSSID.size() == 17);
  FUZZ_CHECK(w.SignalDBM >= -120 && w.SignalDBM <= 0);
  FUZZ_CHECK(w.SignalQuality >= 0 && w.SignalQuality <= 100);
  FUZZ_CHECK(w.Channel >= 0 && w.Channel <= 233);
  FUZZ_CHECK(w.Band.empty() || w.Band == "2.4 GHz" || w.Band == "5 GHz" || w.Band == "6 GHz");
  FUZZ_CHECK(w.RxRateMbps >= 0 && w.RxRateMbps <= 100'000);
  FUZZ_CHECK(w.TxRateMbps >= 0 && w.TxRateMbps <= 100'000);
}

uint32_t U32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tna;
  if (size < 1) return 0;
#if TNA_FUZZ_WIFI_NL80211
  const size_t split = std::min<size_t>(data[0] * 4u, size - 1);
  const std::string_view rest = fuzz::Text(data + 1, size - 1);
  bool associated = false;
  const platform::WiFiFacts f =
      platform::WiFiFactsFromNl80211(rest.substr(0, split), rest.substr(split), &associated);
  CheckRecord(collector::WiFiLinkFrom(f));
#else
  if (size < 13) return 0;
  platform::WlanAnswers a;
  const uint8_t given = data[0];
  a.location_allowed = given & 1;
  a.connection_error = (given & 2) ? platform::wlan::kAccessDenied : 0;
  if (given & 4) a.rssi = static_cast<int32_t>(U32(data + 1));
  if (given & 8) a.channel = U32(data + 5);
  if (given & 16) a.frequency_khz = U32(data + 9);
  a.connection.assign(reinterpret_cast<const char*>(data + 13), size - 13);
  CheckRecord(collector::WiFiLinkFrom(platform::WiFiFactsFromWlan(a)));
#endif
  return 0;
}

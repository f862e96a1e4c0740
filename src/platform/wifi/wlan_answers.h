#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/wifi/wifi.h"

// What the Windows native Wi-Fi API answered for one connected interface, and the facts in
// it. Plain bytes and numbers, so that recorded answers are read the same way on any system.
namespace tna::platform {

// WLAN_CONNECTION_ATTRIBUTES as the API lays it out (wlanapi.h; checked against the header
// where it is built for Windows).
namespace wlan {
inline constexpr size_t kConnectionSize = 604;
inline constexpr size_t kSSIDLength = 520;  // ULONG, then up to 32 bytes
inline constexpr size_t kSSID = 524;
inline constexpr size_t kBSSID = 560;  // 6 bytes
inline constexpr size_t kPhyType = 568;
inline constexpr size_t kSignalQuality = 576;
inline constexpr size_t kRxRate = 580;  // kbit/s
inline constexpr size_t kTxRate = 584;
inline constexpr uint32_t kAccessDenied = 5;  // ERROR_ACCESS_DENIED
}  // namespace wlan

struct WlanAnswers {
  int interface_index = 0;
  // Whether the location may be used: when not, the connection was not asked for, as asking
  // would prompt the user.
  bool location_allowed = true;
  // WlanQueryInterface(wlan_intf_opcode_current_connection): its result code and its bytes.
  uint32_t connection_error = 0;
  std::string connection;
  // wlan_intf_opcode_rssi (dBm) and wlan_intf_opcode_channel_number.
  std::optional<int32_t> rssi;
  std::optional<uint32_t> channel;
  // The centre frequency of the associated network's entry in the BSS list, in kHz.
  std::optional<uint32_t> frequency_khz;
};

WiFiFacts WiFiFactsFromWlan(const WlanAnswers& answers);

// Whether the network's name may be asked for without the system prompting the user: before
// Windows 11 24H2 (build 26100) always; from it only when the location consent of the user
// and of desktop programs says "Allow" and the machine's does not say "Deny". The values are
// those of the consent store's "Value" entries, nullopt where absent.
bool MayAskForNetworkName(uint32_t build, const std::optional<std::string>& machine,
                          const std::optional<std::string>& user,
                          const std::optional<std::string>& desktop_programs);

}  // namespace tna::platform

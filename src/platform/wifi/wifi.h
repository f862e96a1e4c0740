#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"

// The Wi-Fi associations of the host's interfaces, as the system reports them.
namespace tna::platform {

// One interface's association, values as the system gave them (the collector judges them).
struct WiFiFacts {
  int interface_index = 0;
  std::string ssid;            // the name's bytes, whatever they are
  std::vector<uint8_t> bssid;  // the access point's address; empty when not told
  std::optional<int64_t> signal_dbm;
  std::optional<int64_t> quality;  // the system's own 0 to 100 rating (Windows)
  int64_t channel = 0;
  int64_t frequency_mhz = 0;
  std::string phy;  // "802.11ax"; empty when not told
  double rx_mbps = 0;
  double tx_mbps = 0;
  // The system withheld the name and the access point: desktop programs may not use the
  // location (Windows 11 24H2 and later).
  bool location_denied = false;
};

// Every interface that is associated with a Wi-Fi network. Empty, with no error, on a host
// without Wi-Fi (no adapter, no wireless stack or service). Never prompts the user. Returns
// when `ctx` ends.
base::Expected<std::vector<WiFiFacts>> WiFiLinks(const base::Context& ctx);

}  // namespace tna::platform

#pragma once

#ifndef __linux__
#error "Linux only: nl80211 and /proc/net/wireless"
#endif

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/wifi/wifi.h"

// Linux only: the facts in the kernel's Wi-Fi answers behind WiFiLinks.
namespace tna::platform {

// The facts in nl80211's answers for one interface: the attributes (what follows the generic
// netlink header) of its NL80211_CMD_GET_INTERFACE message, and of its access point's
// NL80211_CMD_GET_STATION message (empty when there was none). `associated` tells whether
// the interface is a client with an access point.
WiFiFacts WiFiFactsFromNl80211(std::string_view interface_attrs, std::string_view station_attrs,
                               bool* associated);

// The signal level of interface `name` in the text of /proc/net/wireless, in dBm; none when
// the line is missing or its level cannot be one.
std::optional<int64_t> ProcWirelessSignal(std::string_view text, std::string_view name);

}  // namespace tna::platform

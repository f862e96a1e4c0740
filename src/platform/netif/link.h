#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "platform/netif/netif.h"

// What the system tells about the links beneath the interfaces: carrier, speed, kind and
// byte counters.
namespace tna::platform {

struct LinkFacts {
  bool carrier = false;    // the link has carrier (a cable, an association, a peer)
  int64_t speed_mbps = 0;  // 0 when the driver reports none
  std::string duplex;      // "full", "half" or empty
  bool wireless = false;
  uint64_t rx_bytes = 0;
  uint64_t tx_bytes = 0;
};

// What ReadLinks found for one interface of the list.
struct Link {
  bool gone = false;               // the interface vanished after the list was made
  std::optional<LinkFacts> facts;  // none for the loopback, or when nothing could be read
};

// One entry per interface of `ifaces`, in its order. Returns when `ctx` ends (what was not
// read by then has no facts).
std::vector<Link> ReadLinks(const base::Context& ctx, const std::vector<Interface>& ifaces);

}  // namespace tna::platform

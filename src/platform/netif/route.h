#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "platform/netif/netif.h"

// The routing table, and which of its routes traffic takes.
namespace tna::platform {

struct Route {
  int family = 4;                         // 4 or 6
  std::array<uint8_t, 16> destination{};  // the first 4 bytes for IPv4
  int prefix = 0;                         // prefix length; 0 for a default route
  std::string gateway;                    // the next hop's address; empty on the link itself
  int interface_index = 0;
  uint32_t metric = 0;  // lower wins; Windows adds the interface's metric, as it does itself
};

// The routes of both families that traffic may take (Linux: the main table's unicast routes,
// one per next hop of a multipath route). Returns when `ctx` ends.
base::Expected<std::vector<Route>> Routes(const base::Context& ctx);

// The route traffic to `address` (4 or 16 bytes, by `family`) takes, as the system chooses it:
// the longest prefix that holds the address, then the lowest metric, then the interface that
// comes first in `ifaces` (routes of an interface that is not listed come last). nullptr when
// no route holds it.
const Route* BestRoute(const std::vector<Route>& routes, const std::vector<Interface>& ifaces,
                       int family, const uint8_t* address);

// The route to the public Internet: the best route to a public address, IPv4 first, else
// IPv6. nullptr when neither family has one.
const Route* InternetRoute(const std::vector<Route>& routes, const std::vector<Interface>& ifaces);

// The default gateway: the next hop of the best default route that has one, IPv4 first, else
// IPv6; empty when there is none.
std::string DefaultGateway(const std::vector<Route>& routes, const std::vector<Interface>& ifaces);

// `text` as an address of its family: true and the bytes when it is IPv4 dotted decimal or
// IPv6 text (a zone after "%" is left out).
bool ParseAddress(const std::string& text, int& family, std::array<uint8_t, 16>& bytes);

}  // namespace tna::platform

#include "platform/netif/route.h"

// Both systems parse address text with inet_pton; only its header differs.
#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <cstring>
#include <limits>

namespace tna::platform {

namespace {

// Where "the Internet" is asked for: public addresses no private network holds. Nothing is
// sent to them; they only pick routes.
constexpr uint8_t kPublicV4[4] = {8, 8, 8, 8};
constexpr uint8_t kPublicV6[16] = {0x20, 0x01, 0x48, 0x60, 0x48, 0x60, 0,    0,
                                   0,    0,    0,    0,    0,    0,    0x88, 0x88};

bool Holds(const Route& r, const uint8_t* address) {
  const int full = r.prefix / 8, rest = r.prefix % 8;
  if (std::memcmp(r.destination.data(), address, static_cast<size_t>(full)) != 0) return false;
  if (rest == 0) return true;
  const auto mask = static_cast<uint8_t>(0xff << (8 - rest));
  return (r.destination[static_cast<size_t>(full)] & mask) == (address[full] & mask);
}

// Where an interface comes in the list; unlisted ones after every listed one.
size_t Position(const std::vector<Interface>& ifaces, int index) {
  for (size_t i = 0; i < ifaces.size(); ++i) {
    if (ifaces[i].index == index) return i;
  }
  return std::numeric_limits<size_t>::max();
}

bool Better(const Route& a, const Route& b, const std::vector<Interface>& ifaces) {
  if (a.prefix != b.prefix) return a.prefix > b.prefix;
  if (a.metric != b.metric) return a.metric < b.metric;
  return Position(ifaces, a.interface_index) < Position(ifaces, b.interface_index);
}

}  // namespace

const Route* BestRoute(const std::vector<Route>& routes, const std::vector<Interface>& ifaces,
                       int family, const uint8_t* address) {
  const int max_prefix = family == 4 ? 32 : 128;
  const Route* best = nullptr;
  for (const Route& r : routes) {
    if (r.family != family || r.prefix < 0 || r.prefix > max_prefix || !Holds(r, address)) continue;
    if (!best || Better(r, *best, ifaces)) best = &r;
  }
  return best;
}

const Route* InternetRoute(const std::vector<Route>& routes, const std::vector<Interface>& ifaces) {
  if (const Route* r = BestRoute(routes, ifaces, 4, kPublicV4)) return r;
  return BestRoute(routes, ifaces, 6, kPublicV6);
}

std::string DefaultGateway(const std::vector<Route>& routes, const std::vector<Interface>& ifaces) {
  for (int family : {4, 6}) {
    const Route* best = nullptr;
    for (const Route& r : routes) {
      if (r.family != family || r.prefix != 0 || r.gateway.empty()) continue;
      if (!best || Better(r, *best, ifaces)) best = &r;
    }
    if (best) return best->gateway;
  }
  return {};
}

bool ParseAddress(const std::string& text, int& family, std::array<uint8_t, 16>& bytes) {
  bytes.fill(0);
  if (inet_pton(AF_INET, text.c_str(), bytes.data()) == 1) {
    family = 4;
    return true;
  }
  const std::string bare = text.substr(0, text.find('%'));
  if (inet_pton(AF_INET6, bare.c_str(), bytes.data()) == 1) {
    family = 6;
    return true;
  }
  return false;
}

}  // namespace tna::platform

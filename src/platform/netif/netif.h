#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace tna::platform {

// Bits of Interface::flags, in the order their names are written.
enum InterfaceFlag : unsigned {
  kFlagUp = 1u << 0,
  kFlagBroadcast = 1u << 1,
  kFlagLoopback = 1u << 2,
  kFlagPointToPoint = 1u << 3,
  kFlagMulticast = 1u << 4,
  kFlagRunning = 1u << 5,
};

struct InterfaceAddress {
  std::string ip;   // canonical text: dotted decimal, or compressed IPv6 without zone
  int prefix = -1;  // prefix length; -1 when the platform gives none
};

struct Interface {
  int index = 0;
  std::string name;
  int64_t mtu = 0;
  std::vector<uint8_t> hardware_address;  // empty when the interface has none
  unsigned flags = 0;                     // InterfaceFlag bits
  std::vector<InterfaceAddress> addresses;
  // A tunnel, a point-to-point (PPP) link or a VPN client's virtual adapter: what a VPN
  // carries traffic through.
  bool tunnel = false;
  // The resolvers the system gives this interface (Windows; Linux keeps them apart, in the
  // resolver file), as address text.
  std::vector<std::string> dns_servers;
};

// Every network interface, up or down, in the platform's order, with its addresses. Returns
// when `ctx` ends.
base::Expected<std::vector<Interface>> Interfaces(const base::Context& ctx);

// "aa:bb:cc:dd:ee:ff": two lower-case hexadecimal digits a byte, joined by ":".
std::string HardwareAddressText(const std::vector<uint8_t>& bytes);

}  // namespace tna::platform

#pragma once

#ifndef __linux__
#error "Linux only: reads /sys/class/net"
#endif

#include <string>

#include "base/error.h"
#include "platform/netif/link.h"

// Linux only: the link files of /sys/class/net behind ReadLinks.
namespace tna::platform {

// The values of the link's files that ReadLink reads, as the files hold them; empty when a file
// could not be read (some refuse while the link is down).
struct LinkFiles {
  std::string carrier, speed, duplex, rx_bytes, tx_bytes;
};
// What the values tell; `wireless` is no file value and stays false.
LinkFacts ParseLinkFiles(const LinkFiles& files);

// Facts of the link named `name` from `sys_class_net` (the kernel's /sys/class/net).
// Fails when there is no such link.
base::Expected<LinkFacts> ReadLink(const std::string& name,
                                   const std::string& sys_class_net = "/sys/class/net");

}  // namespace tna::platform

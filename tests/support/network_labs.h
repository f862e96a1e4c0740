#pragma once

#include <net/if.h>
#include <netpacket/packet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "support/netns_child.h"

// The network labs of the interface, route and identity tests, each made once per test
// program (on first use) and kept until it ends. Every veth end is up with its peer unless
// said otherwise; no address is made automatically unless said otherwise.
namespace tna::testing::labs {

// A desk with two cables: eth0 (0a:00:27:00:00:07, 192.168.77.10/24 and 2001:db8:77::10/64,
// peer p0 at 192.168.77.1) and eth1 (0a:00:27:00:00:08, 10.9.0.10/24, peer p1 at 10.9.0.1).
// Two IPv4 default routes: via 192.168.77.1 on eth0 with metric 200, via 10.9.0.1 on eth1
// with metric 100 (made second, so the metric decides, not the order); an IPv6 default via
// 2001:db8:77::1 on eth0. dn0 is up but its peer dn1 is down: no carrier. wintun0 (peer
// wtpeer), named as a VPN client's adapter is on Windows, carries 10.20.0.0/16, a collector's
// network. Its resolver file names 192.168.77.53 and 2001:db8:77::53.
inline const NamespaceLab& TwoCables() {
  static const NamespaceLab lab({
      .ip_commands =
          {
              "link set lo up",
              "link add eth0 address 0a:00:27:00:00:07 type veth peer name p0",
              "link add eth1 address 0a:00:27:00:00:08 type veth peer name p1",
              "link add dn0 address aa:bb:cc:00:00:01 type veth peer name dn1",
              "link set eth0 addrgenmode none",
              "link set p0 addrgenmode none",
              "link set eth1 addrgenmode none",
              "link set p1 addrgenmode none",
              "link set dn0 addrgenmode none",
              "link set eth0 up",
              "link set p0 up",
              "link set eth1 up",
              "link set p1 up",
              "link set dn0 up",
              "addr add 192.168.77.10/24 dev eth0",
              "addr add 2001:db8:77::10/64 dev eth0 nodad",
              "addr add 192.168.77.1/24 dev p0",
              "addr add 10.9.0.10/24 dev eth1",
              "addr add 10.9.0.1/24 dev p1",
              "route add default via 192.168.77.1 dev eth0 metric 200",
              "route add default via 10.9.0.1 dev eth1 metric 100",
              "-6 route add default via 2001:db8:77::1 dev eth0 metric 100",
              "link add wintun0 type veth peer name wtpeer",
              "link set wintun0 addrgenmode none",
              "link set wtpeer addrgenmode none",
              "link set wintun0 up",
              "link set wtpeer up",
              "addr add 10.30.0.2/24 dev wintun0",
              "route add 10.20.0.0/16 dev wintun0",
          },
      .resolv_conf = "nameserver 192.168.77.53\nnameserver 2001:db8:77::53\n",
  });
  return lab;
}

// eth0 (192.168.77.10/24, peer p0) and no default route at all.
inline const NamespaceLab& NoDefaultRoute() {
  static const NamespaceLab lab({
      .ip_commands =
          {
              "link set lo up",
              "link add eth0 address 0a:00:27:00:00:07 type veth peer name p0",
              "link set eth0 addrgenmode none",
              "link set p0 addrgenmode none",
              "link set eth0 up",
              "link set p0 up",
              "addr add 192.168.77.10/24 dev eth0",
          },
  });
  return lab;
}

// IPv6 only: eth0 holds 2001:db8:66::10/64 and the default route via the router's link-local
// address fe80::1; no IPv4 address anywhere but loopback's.
inline const NamespaceLab& IPv6Only() {
  static const NamespaceLab lab({
      .ip_commands =
          {
              "link set lo up",
              "link add eth0 address 0a:00:27:00:00:07 type veth peer name p0",
              "link set eth0 up",
              "link set p0 up",
              "addr add 2001:db8:66::10/64 dev eth0 nodad",
              "-6 route add default via fe80::1 dev eth0",
          },
  });
  return lab;
}

// A VPN: eth0 (192.168.77.10/24) with the default route via 192.168.77.1 at metric 100;
// tun0 (10.8.0.2, peer 10.8.0.1) with a default route of its own at metric 50; tun1
// (10.30.0.2/24) carrying only 10.20.0.0/16, the collector's network; tun2 (10.40.0.2/24)
// carrying nothing else. The tun devices have no program behind them (no carrier) unless a
// case attaches one.
inline const NamespaceLab& Tunnel() {
  static const NamespaceLab lab({
      .ip_commands =
          {
              "link set lo up",
              "link add eth0 address 0a:00:27:00:00:07 type veth peer name p0",
              "link set eth0 addrgenmode none",
              "link set p0 addrgenmode none",
              "link set eth0 up",
              "link set p0 up",
              "addr add 192.168.77.10/24 dev eth0",
              "route add default via 192.168.77.1 dev eth0 metric 100",
              "tuntap add tun0 mode tun",
              "tuntap add tun1 mode tun",
              "tuntap add tun2 mode tun",
              "link set tun0 addrgenmode none",
              "link set tun1 addrgenmode none",
              "link set tun2 addrgenmode none",
              "link set tun0 up",
              "link set tun1 up",
              "link set tun2 up",
              "addr add 10.8.0.2 peer 10.8.0.1 dev tun0",
              "addr add 10.30.0.2/24 dev tun1",
              "addr add 10.40.0.2/24 dev tun2",
              "route add default dev tun0 metric 50",
              "route add 10.20.0.0/16 dev tun1",
          },
  });
  return lab;
}

// Sends `count` raw Ethernet broadcast frames of `size` bytes each out of `dev`: traffic of a
// known size for the byte counters.
inline bool SendFrames(const char* dev, int count, size_t size) {
  int fd = socket(AF_PACKET, SOCK_RAW, 0);
  if (fd < 0) return false;
  sockaddr_ll to{};
  to.sll_family = AF_PACKET;
  to.sll_ifindex = static_cast<int>(if_nametoindex(dev));
  to.sll_halen = 6;
  std::string frame(size, '\0');
  for (int i = 0; i < 6; ++i) frame[i] = '\xff';  // broadcast
  frame[12] = '\x88';                             // local experimental ethertype
  frame[13] = '\xb5';
  bool ok = true;
  for (int i = 0; i < count && ok; ++i) {
    ok = sendto(fd, frame.data(), frame.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to) ==
         static_cast<ssize_t>(frame.size());
  }
  close(fd);
  return ok;
}

}  // namespace tna::testing::labs

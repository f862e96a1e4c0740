#include <fcntl.h>
#include <linux/if_tun.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "collector/identity.h"
#include "collector/network.h"
#include "platform/netif/link_linux.h"
#include "support/netns_child.h"
#include "support/network_labs.h"

namespace tna::collector {
namespace {

using nlohmann::json;
using Strings = std::vector<std::string>;

TEST(StringsFromFlagsTest, Splitting) {
  const struct {
    const char* in;
    Strings want;
  } cases[] = {
      {"up|broadcast", {"up", "broadcast"}},
      {"up||running", {"up", "", "running"}},
      {"up|", {"up"}},
      {"0", {"0"}},
      {"", {}},
      {"|up", {"", "up"}},
  };
  for (const auto& c : cases) EXPECT_EQ(stringsFromFlags(c.in), c.want) << c.in;
}

TEST(FlagTextTest, NamesInBitOrder) {
  using namespace platform;
  EXPECT_EQ(FlagText(0), "0");
  EXPECT_EQ(FlagText(kFlagRunning | kFlagUp | kFlagMulticast | kFlagBroadcast),
            "up|broadcast|multicast|running");
  EXPECT_EQ(FlagText(kFlagLoopback | kFlagPointToPoint), "loopback|pointtopoint");
  EXPECT_EQ(FlagText(1u << 9), "0") << "bits beyond the table are not named";
}

TEST(IsPrimaryInterfaceTest, Guesses) {
  const struct {
    const char* status;
    StringList addrs;
    bool want;
  } cases[] = {
      {"active", Strings{"fe80::1/64", "10.0.0.5/24"}, true},
      {"active", Strings{"169.254.3.4/16"}, false},
      {"active", Strings{"2001:db8::5/64"}, false},
      {"active", Strings{"127.0.0.1/8", "::1/128"}, false},
      {"Active", Strings{"10.0.0.5/24"}, false},
      {"", Strings{"10.0.0.5/24"}, false},
      {"inactive", Strings{"10.0.0.5/24"}, false},
      {"active", std::nullopt, false},
      // Bare addresses (no prefix length) count the same.
      {"active", Strings{"192.168.1.9"}, true},
  };
  for (const auto& c : cases) {
    model::NetworkStats n;
    n.Status = c.status;
    n.IPAddresses = c.addrs;
    EXPECT_EQ(isPrimaryInterface(n), c.want)
        << c.status << " " << (c.addrs ? json(*c.addrs).dump() : "null");
  }
}

TEST(SpeedLabelTest, Labels) {
  const struct {
    int64_t mbps;
    const char* want;
  } cases[] = {{0, ""},          {-1, ""},           {10, "10 Mbps"},    {100, "100 Mbps"},
               {1000, "1 Gbps"}, {2500, "2.5 Gbps"}, {10000, "10 Gbps"}, {40000, "40 Gbps"},
               {1050, "1 Gbps"}};
  for (const auto& c : cases) EXPECT_EQ(SpeedLabel(c.mbps), c.want) << c.mbps;
}

TEST(NetworkStatsTest, FailureEntry) {
  auto list = NetworkStatsFrom(
      {.interfaces = std::unexpected(base::Error("list interfaces: socket: permission denied"))});
  ASSERT_EQ(list.size(), 1u);
  model::NetworkStats want;
  want.CollectError = "list interfaces: socket: permission denied";
  EXPECT_EQ(list[0], want);
}

TEST(NetworkStatsTest, RecordsFromAnInterfaceList) {
  using namespace platform;
  // Without link facts there is no enrichment.
  std::vector<Interface> ifaces(3);
  ifaces[0].name = "no-such-link0";
  ifaces[0].mtu = -1;
  ifaces[0].addresses = {{"10.0.0.5", 24}, {"fe80::1", -1}};
  ifaces[0].hardware_address = {1, 2, 3, 4, 5, 6, 7, 8};
  ifaces[0].flags = kFlagUp | kFlagMulticast;
  ifaces[1].name = "no-such-link1";
  ifaces[1].mtu = 1500;
  ifaces[2].name = "no-such-link2";
  ifaces[2].flags = kFlagLoopback;
  auto list = NetworkStatsFrom({.interfaces = ifaces});
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].Name, "no-such-link0");
  EXPECT_EQ(list[0].MTU, -1);
  EXPECT_EQ(list[0].MACAddress, "01:02:03:04:05:06:07:08");
  EXPECT_EQ(list[0].Flags, (Strings{"up", "multicast"}));
  EXPECT_EQ(list[0].IPAddresses, (Strings{"10.0.0.5/24", "fe80::1"}));
  EXPECT_EQ(list[0].Status, "");
  EXPECT_FALSE(list[0].IsPrimaryGuess);
  EXPECT_EQ(list[1].Flags, Strings{"0"});
  EXPECT_EQ(list[1].IPAddresses, std::nullopt);
  EXPECT_EQ(list[1].MACAddress, "");
  EXPECT_EQ(list[2].Flags, Strings{"loopback"});
}

TEST(EnrichmentFromLinkTest, PortStatusAndSpeed) {
  using namespace platform;
  Interface eth;
  eth.hardware_address = {2, 0, 0, 0, 0, 1};
  eth.flags = kFlagUp | kFlagBroadcast | kFlagMulticast | kFlagRunning;
  Interface tun;
  tun.flags = kFlagUp | kFlagPointToPoint;
  Interface down = eth;
  down.flags = kFlagBroadcast;

  LinkFacts wired{.carrier = true,
                  .speed_mbps = 1000,
                  .duplex = "full",
                  .wireless = false,
                  .rx_bytes = 7,
                  .tx_bytes = 9};
  LinkFacts wifi{.carrier = true,
                 .speed_mbps = 0,
                 .duplex = "",
                 .wireless = true,
                 .rx_bytes = 0,
                 .tx_bytes = 0};
  LinkFacts no_carrier{};

  const struct {
    const char* name;
    const Interface& itf;
    const LinkFacts& link;
    const char* port;
    const char* status;
    const char* media;
    const char* label;
  } cases[] = {
      {"wired", eth, wired, "Ethernet", "active", "1000Mb/s full-duplex", "1 Gbps"},
      {"wireless", eth, wifi, "Wi-Fi", "active", "IEEE 802.11", ""},
      {"tunnel", tun, no_carrier, "", "inactive", "", ""},
      {"down with a stale carrier", down, wired, "Ethernet", "inactive", "1000Mb/s full-duplex",
       "1 Gbps"},
  };
  for (const auto& c : cases) {
    interfaceEnrichment e = EnrichmentFromLink(c.itf, c.link);
    EXPECT_EQ(e.HardwarePort, c.port) << c.name;
    EXPECT_EQ(e.Status, c.status) << c.name;
    EXPECT_EQ(e.Media, c.media) << c.name;
    EXPECT_EQ(e.SpeedLabel, c.label) << c.name;
    EXPECT_EQ(e.SpeedMbps, c.link.speed_mbps) << c.name;
    EXPECT_EQ(e.BytesSent, c.link.tx_bytes) << c.name;
    EXPECT_EQ(e.BytesRecv, c.link.rx_bytes) << c.name;
  }
}

json Describe(const std::vector<model::NetworkStats>& list) {
  json out = json::object();
  for (const auto& n : list) {
    out[n.Name] = {{"port", n.HardwarePort},
                   {"mac", n.MACAddress},
                   {"mtu", n.MTU},
                   {"flags", n.Flags ? json(*n.Flags) : json()},
                   {"addrs", n.IPAddresses ? json(*n.IPAddresses) : json()},
                   {"status", n.Status},
                   {"media", n.Media},
                   {"speed", n.SpeedMbps},
                   {"label", n.SpeedLabel},
                   {"sent", n.BytesSent},
                   {"recv", n.BytesRecv},
                   {"error", n.CollectError},
                   {"primary", n.IsPrimaryGuess},
                   {"vpn", n.VPN},
                   {"wifi", n.WiFi.has_value()}};
  }
  return out;
}

TEST(NetworkStatsTest, ListFromARealNamespace) {
  std::vector<std::string> setup = testing::LabNetwork();
  setup.push_back("addr add 169.254.9.9/16 dev veth1");
  setup.push_back("addr add 10.9.0.1/24 dev vb0");
  auto run = testing::RunInFreshNamespaces(setup, [] {
    if (!testing::labs::SendFrames("veth0", 1, 1000)) return std::string("{\"send\":\"failed\"}");
    return Describe(networkStats(base::Context::Background())).dump();
  });
  TNA_REQUIRE_NAMESPACE_RUN(run);
  json got = json::parse(run.text);
  ASSERT_EQ(got.size(), 6u) << run.text;

  const json& lo = got["lo"];
  EXPECT_EQ(lo["flags"], json(Strings{"up", "loopback", "running"}));
  EXPECT_EQ(lo["addrs"], json(Strings{"127.0.0.1/8", "::1/128"}));
  EXPECT_EQ(lo["mac"], "");
  EXPECT_EQ(lo["status"], "");
  EXPECT_EQ(lo["primary"], false);

  const json& veth0 = got["veth0"];
  EXPECT_EQ(veth0["mac"], "0a:00:27:00:00:07");
  EXPECT_EQ(veth0["flags"], json(Strings{"up", "broadcast", "multicast", "running"}));
  EXPECT_EQ(veth0["addrs"], json(Strings{"192.168.77.1/24", "fe80::1234/64"}));
  EXPECT_EQ(veth0["port"], "Ethernet");
  EXPECT_EQ(veth0["status"], "active");
  EXPECT_EQ(veth0["speed"], 10000);  // what the veth driver reports
  EXPECT_EQ(veth0["label"], "10 Gbps");
  EXPECT_EQ(veth0["media"], "10000Mb/s full-duplex");
  EXPECT_GE(veth0["sent"].get<uint64_t>(), 1000u);
  EXPECT_EQ(veth0["primary"], true);

  // Active, but only a link-local IPv4 address: not primary.
  const json& veth1 = got["veth1"];
  EXPECT_EQ(veth1["status"], "active");
  EXPECT_GE(veth1["recv"].get<uint64_t>(), 1000u);
  EXPECT_EQ(veth1["primary"], false);

  // Up, but its peer is down: no carrier.
  const json& vb0 = got["vb0"];
  EXPECT_EQ(vb0["status"], "inactive");
  EXPECT_EQ(vb0["flags"], json(Strings{"up", "broadcast", "multicast"}));
  EXPECT_EQ(vb0["primary"], false);

  const json& vb1 = got["vb1"];
  EXPECT_EQ(vb1["flags"], json(Strings{"broadcast", "multicast"}));
  EXPECT_EQ(vb1["addrs"], json());
  EXPECT_EQ(vb1["status"], "inactive");
  EXPECT_EQ(vb1["sent"], 0);

  const json& tun0 = got["tun0"];
  EXPECT_EQ(tun0["mac"], "");
  EXPECT_EQ(tun0["port"], "");
  EXPECT_EQ(tun0["flags"], json(Strings{"up", "pointtopoint", "multicast"}));
  EXPECT_EQ(tun0["addrs"], json(Strings{"10.8.0.1/32"}));
}

// Opens tun device `name` as the program behind a VPN does, which gives it carrier while the
// descriptor stays open.
int AttachTun(const char* name) {
  int fd = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
  if (fd < 0) return -1;
  ifreq ifr{};
  ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
  std::strncpy(ifr.ifr_name, name, IFNAMSIZ - 1);
  if (ioctl(fd, TUNSETIFF, &ifr) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// The names of the records whose member `key` is true.
Strings Marked(const json& described, const char* key) {
  Strings out;
  for (const auto& [name, rec] : described.items()) {
    if (rec[key] == true) out.push_back(name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(NetworkStatsLabTest, TheRouteToTheInternetMakesThePrimaryInterfaceAndTheVPN) {
  const struct {
    const char* name;
    const testing::NamespaceLab& lab;
    const char* collector;
    Strings primary;
    Strings vpn;
  } cases[] = {
      // eth0 is active with an IPv4 address too: only the route tells them apart.
      {"two default routes: the lower metric", testing::labs::TwoCables(), "", {"eth1"}, {}},
      {"no default route: the guess from the records",
       testing::labs::NoDefaultRoute(),
       "",
       {"eth0"},
       {}},
      {"an IPv6 default alone", testing::labs::IPv6Only(), "", {"eth0"}, {}},
      // tun1 carries only the collector's network, tun2 nothing of ours.
      {"a tunnel with the default route, another with the collector's",
       testing::labs::Tunnel(),
       "10.20.0.5",
       {"tun0"},
       {"tun0", "tun1"}},
      {"without a collector the second tunnel is no VPN of ours",
       testing::labs::Tunnel(),
       "",
       {"tun0"},
       {"tun0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string collector = c.collector;
    auto run = c.lab.Run(
        [&] { return Describe(networkStats(base::Context::Background(), collector)).dump(); });
    TNA_REQUIRE_NAMESPACE_RUN(run);
    const json got = json::parse(run.text);
    EXPECT_EQ(Marked(got, "primary"), c.primary) << run.text;
    EXPECT_EQ(Marked(got, "vpn"), c.vpn) << run.text;
    EXPECT_EQ(Marked(got, "wifi"), Strings{}) << "no Wi-Fi adapter here: " << run.text;
  }
}

TEST(NetworkStatsLabTest, AVPNsTunnelWithItsProgramIsAnActiveLinkWithoutPort) {
  auto run = testing::labs::Tunnel().Run([] {
    const int fd = AttachTun("tun0");
    if (fd < 0) return std::string("{\"attach\":\"failed\"}");
    std::string text = Describe(networkStats(base::Context::Background())).dump();
    close(fd);
    return text;
  });
  TNA_REQUIRE_NAMESPACE_RUN(run);
  const json got = json::parse(run.text);
  ASSERT_TRUE(got.contains("tun0")) << run.text;
  const json& tun0 = got["tun0"];
  EXPECT_EQ(tun0["status"], "active");
  EXPECT_EQ(tun0["port"], "");
  EXPECT_EQ(tun0["mac"], "");
  EXPECT_EQ(tun0["primary"], true);
  EXPECT_EQ(tun0["vpn"], true);
  // Without its program a tunnel has no carrier.
  EXPECT_EQ(got["tun2"]["status"], "inactive");
}

uint64_t KernelCounter(const std::string& dev, const char* name) {
  std::ifstream in("/sys/class/net/" + dev + "/statistics/" + name);
  uint64_t v = 0;
  in >> v;
  return v;
}

TEST(NetworkStatsLabTest, CountersAgreeWithTheKernelAfterKnownTraffic) {
  constexpr int kFrames = 25;
  constexpr size_t kFrameSize = 1000;
  auto run = testing::labs::TwoCables().Run([] {
    const uint64_t tx_before = KernelCounter("eth0", "tx_bytes");
    const uint64_t rx_before = KernelCounter("p0", "rx_bytes");
    if (!testing::labs::SendFrames("eth0", kFrames, kFrameSize))
      return std::string("{\"send\":\"failed\"}");
    const json got = Describe(networkStats(base::Context::Background()));
    return json{{"got", got},
                {"tx_before", tx_before},
                {"tx_after", KernelCounter("eth0", "tx_bytes")},
                {"rx_before", rx_before},
                {"rx_after", KernelCounter("p0", "rx_bytes")}}
        .dump();
  });
  TNA_REQUIRE_NAMESPACE_RUN(run);
  const json j = json::parse(run.text);
  ASSERT_TRUE(j.contains("got")) << run.text;
  const uint64_t sent = j["got"]["eth0"]["sent"], received = j["got"]["p0"]["recv"];
  // The kernel's count after the known traffic, and no more than it read a moment later.
  EXPECT_GE(sent, j["tx_before"].get<uint64_t>() + kFrames * kFrameSize) << run.text;
  EXPECT_LE(sent, j["tx_after"].get<uint64_t>()) << run.text;
  EXPECT_GE(received, j["rx_before"].get<uint64_t>() + kFrames * kFrameSize) << run.text;
  EXPECT_LE(received, j["rx_after"].get<uint64_t>()) << run.text;
}

TEST(NetworkStatsLabTest, AnInterfaceThatVanishesAfterTheListIsLeftOut) {
  auto run = testing::labs::NoDefaultRoute().Run([] {
    if (std::system("ip link add brief0 type veth peer name brief1") != 0)
      return std::string("{\"setup\":\"failed\"}");
    NetworkFacts f;
    f.interfaces = platform::Interfaces(base::Context::Background());
    std::system("ip link del brief0");
    if (f.interfaces) f.links = platform::ReadLinks(base::Context::Background(), *f.interfaces);
    return Describe(NetworkStatsFrom(f)).dump();
  });
  TNA_REQUIRE_NAMESPACE_RUN(run);
  const json got = json::parse(run.text);
  EXPECT_FALSE(got.contains("brief0")) << run.text;
  EXPECT_FALSE(got.contains("brief1")) << run.text;
  EXPECT_TRUE(got.contains("eth0")) << run.text;
  EXPECT_EQ(got["eth0"]["status"], "active") << run.text;
}

TEST(NetworkStatsTest, AnEndedContextEndsTheListing) {
  auto stop = base::Context::Background().WithCancel();
  stop.Cancel();
  auto list = networkStats(stop);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].CollectError, "list interfaces: context canceled");
}

}  // namespace
}  // namespace tna::collector

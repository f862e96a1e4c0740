#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "collector/identity.h"
#include "platform/host/host.h"
#include "support/files.h"
#include "support/netns_child.h"
#include "support/network_labs.h"

namespace tna::collector {
namespace {

namespace fsys = std::filesystem;
using nlohmann::json;
using Strings = std::vector<std::string>;

class DnsServersTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& content) {
    std::string path = dir_ + "/resolv.conf";
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  tna::testing::ScratchDir scratch_{"tna-resolv"};
  const std::string dir_ = scratch_.path().string();
};

TEST_F(DnsServersTest, LineRules) {
  const struct {
    const char* name;
    std::string content;
    StringList want;
  } cases[] = {
      {"plain", "nameserver 1.1.1.1\n", Strings{"1.1.1.1"}},
      {"blanks around the line", "  \tnameserver 8.8.8.8  \n", Strings{"8.8.8.8"}},
      {"trailing comment makes three fields", "nameserver 1.1.1.1 # office\n", std::nullopt},
      {"word alone", "nameserver\n", std::nullopt},
      {"tab after the word", "nameserver\t9.9.9.9\n", std::nullopt},
      {"two spaces after the word", "nameserver  9.9.9.9\n", Strings{"9.9.9.9"}},
      {"value not checked", "nameserver not-an-address\n", Strings{"not-an-address"}},
      {"carriage returns", "nameserver 1.0.0.1\r\nnameserver ::1\r\n", Strings{"1.0.0.1", "::1"}},
      {"file order, other lines ignored",
       "# nameserver 7.7.7.7\nsearch example.com\nnameserver 10.0.0.53\noptions "
       "ndots:2\nnameserver fe80::1%eth0\n",
       Strings{"10.0.0.53", "fe80::1%eth0"}},
      {"last line without line end", "nameserver 4.4.4.4", Strings{"4.4.4.4"}},
      {"empty file", "", std::nullopt},
      {"long line within the limit", std::string(60000, 'x') + "\nnameserver 2.2.2.2\n",
       Strings{"2.2.2.2"}},
      {"over-long line ends the reading",
       "nameserver 1.1.1.1\n" + std::string(70000, 'x') + "\nnameserver 2.2.2.2\n",
       Strings{"1.1.1.1"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DnsServersFrom(Write(c.content)), c.want) << c.name;
  }
  EXPECT_EQ(DnsServersFrom(dir_ + "/missing"), std::nullopt);
}

platform::Interface Itf(std::string name, unsigned flags, std::vector<uint8_t> mac,
                        std::vector<platform::InterfaceAddress> addrs) {
  platform::Interface i;
  i.name = std::move(name);
  i.flags = flags;
  i.hardware_address = std::move(mac);
  i.addresses = std::move(addrs);
  return i;
}

TEST(LocalNetworkIdentityTest, SelectsUpNonLoopbackInterfaces) {
  using namespace platform;
  const unsigned up = kFlagUp | kFlagRunning;
  std::vector<Interface> list = {
      Itf("lo", up | kFlagLoopback, {}, {{"127.0.0.1", 8}, {"::1", 128}}),
      Itf("eth0", up | kFlagBroadcast, {0x0a, 0, 0x27, 0, 0, 7},
          {{"192.168.1.20", 24}, {"fe80::1", 64}}),
      Itf("eth1", kFlagBroadcast, {0, 0x11, 0x22, 0x33, 0x44, 0x55}, {{"10.1.1.1", 8}}),
      // Addresses without a prefix length (anycast on Windows) are skipped.
      Itf("tun0", up | kFlagPointToPoint, {}, {{"10.8.0.1", 32}, {"2001:db8::1", -1}}),
      // An up interface whose addresses are missing still gives its hardware address.
      Itf("wlan0", up, {0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}, {}),
  };
  auto [ips, macs] = LocalNetworkIdentityFrom(list);
  EXPECT_EQ(ips, (Strings{"192.168.1.20", "fe80::1", "10.8.0.1"}));
  EXPECT_EQ(macs, (Strings{"0a:00:27:00:00:07", "aa:bb:cc:dd:ee:ff"}));

  auto [no_ips, no_macs] = LocalNetworkIdentityFrom(std::vector<Interface>{list[0], list[2]});
  EXPECT_EQ(no_ips, std::nullopt);
  EXPECT_EQ(no_macs, std::nullopt);

  auto [e_ips, e_macs] =
      LocalNetworkIdentityFrom(std::unexpected(base::Error("list interfaces: denied")));
  EXPECT_EQ(e_ips, std::nullopt);
  EXPECT_EQ(e_macs, std::nullopt);
}

TEST(IdentityTest, RecordFromARealNamespace) {
  auto run = testing::RunInFreshNamespaces(
      testing::LabNetwork(),
      [] {
        config::Config cfg;
        cfg.Agent.Name = "Lab agent";
        cfg.Agent.ID = "lab-pc-a638f1c0";
        model::Identity id = Identity(base::Context::Background(), cfg);
        json j{{"hostname", id.Hostname},
               {"os", id.OS},
               {"arch", id.OSVersion},
               {"ips", id.LocalIPs ? json(*id.LocalIPs) : json()},
               {"macs", id.MACAddresses ? json(*id.MACAddresses) : json()},
               {"name", id.AgentName},
               {"id", id.AgentID},
               {"user", id.UserName},
               {"gateway", id.DefaultGateway},
               {"notes", id.CollectionNotes.has_value()},
               {"dns_matches", id.DNSServers == DnsServersFrom(kResolvConfPath)}};
        return j.dump();
      },
      "Lab PC");
  TNA_REQUIRE_NAMESPACE_RUN(run);
  json j = json::parse(run.text);
  EXPECT_EQ(j["hostname"], "Lab PC");
  EXPECT_EQ(j["os"], platform::kBuildOS);
  EXPECT_EQ(j["arch"], platform::kBuildArch);
  // Interface order is the kernel's: a veth peer is registered before the device named first.
  // vb1 is down and the loopback is left out; the tunnel has addresses but no hardware address.
  EXPECT_EQ(j["ips"], json(Strings{"192.168.77.1", "fe80::1234", "10.8.0.1"}));
  EXPECT_EQ(j["macs"],
            json(Strings{"00:11:22:33:44:55", "0a:00:27:00:00:07", "aa:bb:cc:00:00:01"}));
  EXPECT_EQ(j["name"], "Lab agent");
  EXPECT_EQ(j["id"], "lab-pc-a638f1c0");
  EXPECT_EQ(j["gateway"], "");
  EXPECT_EQ(j["notes"], false);
  EXPECT_EQ(j["dns_matches"], true);
  if (geteuid() == 0) {
    EXPECT_EQ(j["user"], "root");
  }
}

TEST(IdentityTest, TheDefaultGatewayAndTheResolversOfALab) {
  const struct {
    const char* name;
    const testing::NamespaceLab& lab;
    const char* gateway;
  } cases[] = {
      {"two default routes: the lower metric's", testing::labs::TwoCables(), "10.9.0.1"},
      {"no default route", testing::labs::NoDefaultRoute(), ""},
      {"IPv6 only: the router's link-local address", testing::labs::IPv6Only(), "fe80::1"},
      // The tunnel's own default has no next hop: the cable's router stays the gateway.
      {"a tunnel with the default route", testing::labs::Tunnel(), "192.168.77.1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto run = c.lab.Run([] {
      const model::Identity id = Identity(base::Context::Background(), config::Config{});
      return json{{"gateway", id.DefaultGateway},
                  {"dns", id.DNSServers ? json(*id.DNSServers) : json()}}
          .dump();
    });
    TNA_REQUIRE_NAMESPACE_RUN(run);
    const json got = json::parse(run.text);
    EXPECT_EQ(got["gateway"], c.gateway);
  }
  // Linux keeps reading the resolver file: the lab's own.
  auto run = testing::labs::TwoCables().Run([] {
    const StringList dns = Identity(base::Context::Background(), config::Config{}).DNSServers;
    return dns ? json(*dns).dump() : std::string("null");
  });
  TNA_REQUIRE_NAMESPACE_RUN(run);
  EXPECT_EQ(run.text, R"(["192.168.77.53","2001:db8:77::53"])");
}

TEST(IdentityTest, AnEndedContextLeavesTheNetworkFactsEmpty) {
  auto stop = base::Context::Background().WithCancel();
  stop.Cancel();
  const model::Identity id = Identity(stop, config::Config{});
  EXPECT_EQ(id.LocalIPs, std::nullopt);
  EXPECT_EQ(id.MACAddresses, std::nullopt);
  EXPECT_EQ(id.DefaultGateway, "");
}

TEST(DnsServersOfInterfacesTest, ThePrimaryInterfacesFirstThenTheOthersOnce) {
  using platform::Interface;
  auto itf = [](int index, bool up, Strings dns) {
    Interface i;
    i.index = index;
    i.flags = up ? platform::kFlagUp : 0;
    i.dns_servers = std::move(dns);
    return i;
  };
  const std::vector<Interface> ifaces = {
      itf(4, true, {"192.168.1.1", "fd00::1"}),
      itf(9, true, {"10.0.0.53", "192.168.1.1"}),
      itf(6, false, {"172.16.0.53"}),
      itf(2, true, {}),
  };
  const struct {
    const char* name;
    int primary;
    StringList want;
  } cases[] = {
      {"the primary's first", 9, Strings{"10.0.0.53", "192.168.1.1", "fd00::1"}},
      {"list order without a primary", 0, Strings{"192.168.1.1", "fd00::1", "10.0.0.53"}},
      {"a primary that is down still counts", 6,
       Strings{"172.16.0.53", "192.168.1.1", "fd00::1", "10.0.0.53"}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DnsServersOfInterfaces(ifaces, c.primary), c.want) << c.name;
  EXPECT_EQ(DnsServersOfInterfaces({itf(1, true, {})}, 1), std::nullopt);
}

TEST(IdentityTest, OnlyLoopbackAndDownInterfacesGiveNullLists) {
  auto run = testing::RunInFreshNamespaces(
      {"link set lo up", "link add vb0 address aa:bb:cc:00:00:01 type veth peer name vb1"}, [] {
        auto [ips, macs] = localNetworkIdentity(base::Context::Background());
        return std::string(ips ? "ips " : "no-ips ") + (macs ? "macs" : "no-macs");
      });
  TNA_REQUIRE_NAMESPACE_RUN(run);
  EXPECT_EQ(run.text, "no-ips no-macs");
}

// The account lookup fails for an effective user id with no account; then the environment
// is read, USER first, each value trimmed.
TEST(CurrentUserNameTest, LookupThenEnvironment) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch to a user id without an account";
  const struct {
    const char* user;
    const char* username;
    const char* logname;
    bool unknown_uid;
    const char* want;
  } cases[] = {
      {"someone-else", nullptr, nullptr, false, "root"},
      {nullptr, "  alice \t", "bob", true, "alice"},
      {"carol", "alice", "bob", true, "carol"},
      {"   ", "", " bob ", true, "bob"},
      {nullptr, nullptr, nullptr, true, ""},
  };
  for (const auto& c : cases) {
    std::string got = testing::RunInForkedChild([&] {
      auto set = [](const char* k, const char* v) { v ? setenv(k, v, 1) : unsetenv(k); };
      set("USER", c.user);
      set("USERNAME", c.username);
      set("LOGNAME", c.logname);
      if (c.unknown_uid && seteuid(54321) != 0) return std::string("seteuid failed");
      return "[" + currentUserName() + "]";
    });
    EXPECT_EQ(got, "[" + std::string(c.want) + "]") << (c.user ? c.user : "-");
  }
}

}  // namespace
}  // namespace tna::collector

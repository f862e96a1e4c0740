#include "platform/netif/netif.h"

#include <net/if.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/digest/digest.h"
#include "platform/host/host.h"
#include "support/netns_child.h"

namespace tna::platform {
namespace {

using nlohmann::json;
using testing::RunInFreshNamespaces;

TEST(HardwareAddressTextTest, Forms) {
  const struct {
    std::vector<uint8_t> bytes;
    const char* want;
  } cases[] = {
      {{}, ""},
      {{0x0a, 0x00, 0x27, 0x00, 0x00, 0x07}, "0a:00:27:00:00:07"},
      {{0xAB, 0xcd, 0xEF, 0x01, 0x23, 0xff}, "ab:cd:ef:01:23:ff"},
      {{0x02, 0x00, 0x5e, 0x10, 0x00, 0x00, 0x00, 0x01}, "02:00:5e:10:00:00:00:01"},
  };
  for (const auto& c : cases) EXPECT_EQ(HardwareAddressText(c.bytes), c.want);
}

// Everything Interfaces() reports, plus the kernel's own index for each name, as JSON.
std::string DescribeInterfaces() {
  auto list = Interfaces(base::Context::Background());
  if (!list) return json{{"error", list.error().text()}}.dump();
  json out = json::array();
  for (const Interface& itf : *list) {
    json addrs = json::array();
    for (const auto& a : itf.addresses)
      addrs.push_back(a.prefix < 0 ? a.ip : a.ip + "/" + std::to_string(a.prefix));
    out.push_back({{"index", itf.index},
                   {"kernel_index", if_nametoindex(itf.name.c_str())},
                   {"name", itf.name},
                   {"mtu", itf.mtu},
                   {"mac", HardwareAddressText(itf.hardware_address)},
                   {"flags", itf.flags},
                   {"addrs", addrs}});
  }
  return json{{"interfaces", out}}.dump();
}

TEST(InterfacesTest, ListsEveryInterfaceWithItsFacts) {
  std::vector<std::string> setup = testing::LabNetwork();
  setup.push_back("link set veth0 mtu 1400");
  setup.push_back("addr add 2001:db8::5/64 dev veth0 nodad");
  auto run = RunInFreshNamespaces(setup, DescribeInterfaces);
  TNA_REQUIRE_NAMESPACE_RUN(run);
  json got = json::parse(run.text);
  ASSERT_TRUE(got.contains("interfaces")) << run.text;
  const json& list = got["interfaces"];

  // The kernel's order, which is index order; every index is the kernel's own.
  std::vector<std::string> names;
  int last = 0;
  for (const auto& i : list) {
    names.push_back(i["name"]);
    EXPECT_EQ(i["index"], i["kernel_index"]) << i.dump();
    EXPECT_GT(i["index"].get<int>(), last);
    last = i["index"];
  }
  std::vector<std::string> sorted = names;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<std::string>{"lo", "tun0", "vb0", "vb1", "veth0", "veth1"}));
  EXPECT_EQ(names.front(), "lo");

  auto find = [&](const std::string& name) {
    for (const auto& i : list)
      if (i["name"] == name) return i;
    return json();
  };
  const struct {
    const char* name;
    const char* mac;
    int64_t mtu;
    unsigned flags;
    std::vector<std::string> addrs;
  } want[] = {
      {"lo", "", 65536, kFlagUp | kFlagLoopback | kFlagRunning, {"127.0.0.1/8", "::1/128"}},
      {"veth0",
       "0a:00:27:00:00:07",
       1400,
       kFlagUp | kFlagBroadcast | kFlagMulticast | kFlagRunning,
       {"192.168.77.1/24", "2001:db8::5/64", "fe80::1234/64"}},
      {"veth1",
       "00:11:22:33:44:55",
       1500,
       kFlagUp | kFlagBroadcast | kFlagMulticast | kFlagRunning,
       {}},
      {"vb0", "aa:bb:cc:00:00:01", 1500, kFlagUp | kFlagBroadcast | kFlagMulticast, {}},
      {"vb1", "aa:bb:cc:00:00:02", 1500, kFlagBroadcast | kFlagMulticast, {}},
      {"tun0", "", 1500, kFlagUp | kFlagPointToPoint | kFlagMulticast, {"10.8.0.1/32"}},
  };
  for (const auto& w : want) {
    SCOPED_TRACE(w.name);
    json i = find(w.name);
    ASSERT_FALSE(i.is_null());
    EXPECT_EQ(i["mac"], w.mac);
    EXPECT_EQ(i["mtu"], w.mtu);
    EXPECT_EQ(i["flags"], w.flags);
    EXPECT_EQ(i["addrs"].get<std::vector<std::string>>(), w.addrs);
  }
}

// The generated agent identifier digests the host name and the sorted hardware addresses;
// these functions must give the inputs of the documented example exactly.
TEST(InterfacesTest, GiveTheIdentifierInputsOfTheLabExample) {
  const std::vector<std::string> setup = {
      "link set lo up",
      "link add veth0 address 0a:00:27:00:00:07 type veth peer name veth1 address "
      "00:11:22:33:44:55",
  };
  auto run = RunInFreshNamespaces(
      setup,
      [] {
        auto host = Hostname();
        auto list = Interfaces(base::Context::Background());
        if (!host || !list) return std::string("lookup failed");
        std::vector<std::string> macs;
        for (const Interface& itf : *list) {
          if ((itf.flags & kFlagLoopback) || itf.hardware_address.empty()) continue;
          macs.push_back(HardwareAddressText(itf.hardware_address));
        }
        std::sort(macs.begin(), macs.end());
        std::string input = *host;
        for (const auto& m : macs) input += m;
        return std::to_string(input.size()) + " " + Sha1Hex(input).substr(0, 8);
      },
      "Lab PC");
  TNA_REQUIRE_NAMESPACE_RUN(run);
  EXPECT_EQ(run.text, "40 a638f1c0");
}

}  // namespace
}  // namespace tna::platform

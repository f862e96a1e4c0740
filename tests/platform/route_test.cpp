#include "platform/netif/route.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/network_labs.h"

namespace tna::platform {
namespace {

using nlohmann::json;

Route R(const std::string& destination, int prefix, const std::string& gateway, int index,
        uint32_t metric) {
  Route r;
  EXPECT_TRUE(ParseAddress(destination, r.family, r.destination)) << destination;
  r.prefix = prefix;
  r.gateway = gateway;
  r.interface_index = index;
  r.metric = metric;
  return r;
}

// Interfaces listed in the order given; the indexes deliberately not in that order.
std::vector<Interface> Listed(std::vector<int> indexes) {
  std::vector<Interface> out;
  for (int i : indexes) {
    Interface itf;
    itf.index = i;
    itf.name = "if" + std::to_string(i);
    out.push_back(itf);
  }
  return out;
}

TEST(BestRouteTest, PrefixThenMetricThenInterfaceOrder) {
  const std::vector<Interface> ifaces = Listed({7, 3, 5});
  const struct {
    const char* name;
    std::vector<Route> routes;
    const char* to;
    int want_index;  // 0: no route
    const char* want_gateway;
  } cases[] = {
      {"the lowest metric of two defaults",
       {R("0.0.0.0", 0, "10.0.0.1", 7, 200), R("0.0.0.0", 0, "10.0.1.1", 3, 100)},
       "8.8.8.8",
       3,
       "10.0.1.1"},
      {"equal metrics: the interface listed first, whatever its index",
       {R("0.0.0.0", 0, "10.0.1.1", 3, 100), R("0.0.0.0", 0, "10.0.0.1", 7, 100)},
       "8.8.8.8",
       7,
       "10.0.0.1"},
      {"an interface not listed comes after the listed ones",
       {R("0.0.0.0", 0, "10.0.9.1", 9, 100), R("0.0.0.0", 0, "10.0.5.1", 5, 100)},
       "8.8.8.8",
       5,
       "10.0.5.1"},
      {"a longer prefix beats a lower metric (a VPN's halves of the Internet)",
       {R("0.0.0.0", 0, "10.0.0.1", 7, 0), R("0.0.0.0", 1, "10.8.0.1", 5, 500),
        R("128.0.0.0", 1, "10.8.0.1", 5, 500)},
       "8.8.8.8",
       5,
       "10.8.0.1"},
      {"the other half of the Internet",
       {R("0.0.0.0", 1, "10.8.0.1", 5, 500), R("128.0.0.0", 1, "10.8.0.2", 3, 500)},
       "203.0.113.9",
       3,
       "10.8.0.2"},
      {"a prefix that does not hold the address",
       {R("10.20.0.0", 16, "", 5, 0), R("0.0.0.0", 0, "10.0.0.1", 7, 0)},
       "10.21.0.5",
       7,
       "10.0.0.1"},
      {"a prefix boundary inside a byte", {R("10.20.128.0", 17, "", 5, 0)}, "10.20.127.255", 0, ""},
      {"the same, inside it", {R("10.20.128.0", 17, "", 5, 0)}, "10.20.200.1", 5, ""},
      {"no route of the address's family", {R("::", 0, "fe80::1", 7, 0)}, "8.8.8.8", 0, ""},
      {"IPv6",
       {R("::", 0, "fe80::1", 7, 1024), R("2001:db8::", 32, "", 3, 256)},
       "2001:db8:5::1",
       3,
       ""},
      {"no routes", {}, "8.8.8.8", 0, ""},
  };
  for (const auto& c : cases) {
    int family = 0;
    std::array<uint8_t, 16> to{};
    ASSERT_TRUE(ParseAddress(c.to, family, to)) << c.to;
    const Route* r = BestRoute(c.routes, ifaces, family, to.data());
    EXPECT_EQ(r ? r->interface_index : 0, c.want_index) << c.name;
    if (r) EXPECT_EQ(r->gateway, c.want_gateway) << c.name;
  }
}

TEST(DefaultGatewayTest, TheBestDefaultRouteWithANextHop) {
  const std::vector<Interface> ifaces = Listed({2, 1});
  const struct {
    const char* name;
    std::vector<Route> routes;
    const char* want;
  } cases[] = {
      {"the lowest metric",
       {R("0.0.0.0", 0, "10.0.0.1", 1, 200), R("0.0.0.0", 0, "10.9.0.1", 2, 100)},
       "10.9.0.1"},
      {"IPv4 before IPv6",
       {R("::", 0, "fe80::1", 2, 1), R("0.0.0.0", 0, "10.0.0.1", 1, 900)},
       "10.0.0.1"},
      {"IPv6 when IPv4 has none", {R("::", 0, "fe80::1", 2, 1024)}, "fe80::1"},
      // A point-to-point link's default has no next hop; the cable's router is the gateway.
      {"a default without a next hop is passed over",
       {R("0.0.0.0", 0, "", 2, 50), R("0.0.0.0", 0, "192.168.77.1", 1, 100)},
       "192.168.77.1"},
      {"only routes to networks", {R("10.0.0.0", 8, "10.0.0.1", 1, 0)}, ""},
      {"no default at all", {}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(DefaultGateway(c.routes, ifaces), c.want) << c.name;
}

TEST(ParseAddressTest, Forms) {
  const struct {
    const char* text;
    bool ok;
    int family;
  } cases[] = {
      {"192.168.1.1", true, 4}, {"::1", true, 6},         {"fe80::1%eth0", true, 6},
      {"fe80::1%12", true, 6},  {"192.168.1", false, 0},  {"", false, 0},
      {"host", false, 0},       {"1.2.3.4/24", false, 0},
  };
  for (const auto& c : cases) {
    int family = 0;
    std::array<uint8_t, 16> b{};
    EXPECT_EQ(ParseAddress(c.text, family, b), c.ok) << c.text;
    if (c.ok) EXPECT_EQ(family, c.family) << c.text;
  }
}

// The routes Routes() reads, by interface name, as "destination/prefix via gateway metric m".
std::string DescribeRoutes() {
  auto ifaces = Interfaces(base::Context::Background());
  auto routes = Routes(base::Context::Background());
  if (!ifaces || !routes) return json{{"error", "lookup failed"}}.dump();
  json out = json::object();
  for (const Route& r : *routes) {
    std::string name = "?";
    for (const Interface& i : *ifaces) {
      if (i.index == r.interface_index) name = i.name;
    }
    char dst[64];
    if (r.family == 4) {
      std::snprintf(dst, sizeof dst, "%u.%u.%u.%u", r.destination[0], r.destination[1],
                    r.destination[2], r.destination[3]);
    } else {
      std::snprintf(dst, sizeof dst, "v6:%02x%02x", r.destination[0], r.destination[1]);
    }
    out[name].push_back(std::string(dst) + "/" + std::to_string(r.prefix) + " via " +
                        (r.gateway.empty() ? "-" : r.gateway) + " metric " +
                        std::to_string(r.metric));
  }
  for (auto& [name, list] : out.items()) std::sort(list.begin(), list.end());
  out["internet"] = "";
  if (const Route* r = InternetRoute(*routes, *ifaces)) {
    for (const Interface& i : *ifaces) {
      if (i.index == r->interface_index) out["internet"] = i.name;
    }
  }
  out["gateway"] = DefaultGateway(*routes, *ifaces);
  return out.dump();
}

TEST(RoutesTest, TheKernelTableOfTwoCables) {
  auto run = testing::labs::TwoCables().Run(DescribeRoutes);
  TNA_REQUIRE_NAMESPACE_RUN(run);
  const json got = json::parse(run.text);
  // The main table's unicast routes only: no local, broadcast or multicast routes, none of
  // the loopback.
  EXPECT_FALSE(got.contains("lo")) << run.text;
  EXPECT_EQ(got["eth1"], json({"0.0.0.0/0 via 10.9.0.1 metric 100", "10.9.0.0/24 via - metric 0"}))
      << run.text;
  ASSERT_TRUE(got["eth0"].is_array()) << run.text;
  const auto eth0 = got["eth0"].get<std::vector<std::string>>();
  for (const char* want :
       {"0.0.0.0/0 via 192.168.77.1 metric 200", "192.168.77.0/24 via - metric 0",
        "v6:0000/0 via 2001:db8:77::1 metric 100", "v6:2001/64 via - metric 256"}) {
    EXPECT_NE(std::find(eth0.begin(), eth0.end(), want), eth0.end()) << want << ": " << run.text;
  }
  EXPECT_EQ(got["internet"], "eth1");
  EXPECT_EQ(got["gateway"], "10.9.0.1");
}

TEST(RoutesTest, AMultipathDefaultGivesOneRoutePerNextHop) {
  auto run = testing::labs::TwoCables().Run([] {
    // Removed again at once, so the lab stays as the other cases know it.
    if (std::system("ip route add 198.51.100.0/24 metric 7 nexthop via 192.168.77.1 dev eth0 "
                    "nexthop via 10.9.0.1 dev eth1") != 0)
      return std::string("{\"error\":\"ip route add failed\"}");
    std::string text = DescribeRoutes();
    std::system("ip route del 198.51.100.0/24");
    return text;
  });
  TNA_REQUIRE_NAMESPACE_RUN(run);
  const json got = json::parse(run.text);
  auto has = [&](const char* name, const char* want) {
    const auto list = got[name].get<std::vector<std::string>>();
    return std::find(list.begin(), list.end(), want) != list.end();
  };
  EXPECT_TRUE(has("eth0", "198.51.100.0/24 via 192.168.77.1 metric 7")) << run.text;
  EXPECT_TRUE(has("eth1", "198.51.100.0/24 via 10.9.0.1 metric 7")) << run.text;
}

}  // namespace
}  // namespace tna::platform

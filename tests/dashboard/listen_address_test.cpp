#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dashboard/listen_address.h"
#include "dashboard/routes.h"
#include "support/netns.h"

namespace tna::dashboard {
namespace {

TEST(ListenAddressTest, Resolves) {
  TNA_REQUIRE_ISOLATED_NETWORK();  // "localhost" comes from this machine's hosts file
  struct Case {
    std::string addr;
    std::string display;
    bool allInterfaces;
    bool loopback;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1:9090", "127.0.0.1:9090", false, true},
      {"[::1]:9090", "[::1]:9090", false, true},
      {"localhost:9090", "127.0.0.1:9090", false, true},
      {":9090", ":9090", true, false},
      {"[::]:8080", "[::]:8080", true, false},
      {"0.0.0.0:8080", "0.0.0.0:8080", false, false},
      {"127.0.0.1:", "127.0.0.1:0", false, true},
      {"192.0.2.7:9090", "192.0.2.7:9090", false, false},
      // Zone numbers that do not fit 32 bits name no interface.
      {"[fe80::1%-1]:9090", "[fe80::1]:9090", false, false},
      {"[fe80::1%089444881031]:9090", "[fe80::1]:9090", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.addr);
    auto t = ResolveListenAddress(c.addr);
    ASSERT_TRUE(t.has_value()) << t.error().text();
    EXPECT_EQ(t->display, c.display);
    EXPECT_EQ(t->allInterfaces, c.allInterfaces);
    EXPECT_EQ(IsLoopback(t->endpoint.address()), c.loopback);
  }
}

TEST(ListenAddressTest, Errors) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"127.0.0.1", "listen tcp: address 127.0.0.1: missing port in address"},
      {"", "listen tcp: address : missing port in address"},
      {"::1:9090", "listen tcp: address ::1:9090: too many colons in address"},
      {"[::1:9090", "listen tcp: address [::1:9090: missing ']' in address"},
      {"[::1]9090", "listen tcp: address [::1]9090: missing port in address"},
      {"[::1]:90:90", "listen tcp: address [::1]:90:90: too many colons in address"},
      {"a]b:9090", "listen tcp: address a]b:9090: unexpected ']' in address"},
      {"127.0.0.1:99999", "listen tcp: address 99999: invalid port"},
      {"127.0.0.1:no-such-service-name",
       "listen tcp: lookup tcp/no-such-service-name: unknown port"},
  };
  for (const auto& [addr, want] : cases) {
    auto t = ResolveListenAddress(addr);
    ASSERT_FALSE(t.has_value()) << addr;
    EXPECT_EQ(t.error().text(), want) << addr;
  }
}

TEST(HostCheckTest, OnlyLoopbackNamesPass) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", true},
      {"localhost", true},
      {"LOCALHOST:9090", true},
      {"127.0.0.1", true},
      {"127.0.0.1:9090", true},
      {"127.255.0.9:1", true},
      {"[::1]", true},
      {"[::1]:9090", true},
      {"[::ffff:127.0.0.1]:9090", true},
      {"evil.example", false},
      {"evil.example:9090", false},
      {"localhost.evil.example", false},
      {"127.0.0.1.nip.example", false},
      {"10.0.0.1:9090", false},
      {"[::2]:9090", false},
      {"::1", false},
      {"localhost:90a", false},
      {"[::1]x", false},
      {"[::1", false},
      {"0.0.0.0:9090", false},
      {"[localhost]", false},
      {"[127.0.0.1]:9090", false},
  };
  for (const auto& [host, allowed] : cases) EXPECT_EQ(HostAllowed(host), allowed) << host;
}

}  // namespace
}  // namespace tna::dashboard

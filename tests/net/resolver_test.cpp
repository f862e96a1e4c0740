#include "net/resolver.h"

#include <gtest/gtest.h>

namespace tna::net {
namespace {

// Literals answer for themselves without a lookup; anything looser would send a name such as
// "127.1" past the resolver as an address.
TEST(IsAddressLiteralTest, Table) {
  const struct {
    const char* host;
    bool want;
  } cases[] = {
      {"127.0.0.1", true},  {"0.0.0.0", true}, {"127.1", false},           {"1.2.3.4.5", false},
      {"256.0.0.1", false}, {"::1", true},     {"::ffff:192.0.2.1", true}, {"fe80::1%eth0", true},
      {"fe80::1%", false},  {"%eth0", false},  {"[::1]", false},           {"localhost", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsAddressLiteral(c.host), c.want) << c.host;
}

}  // namespace
}  // namespace tna::net

/*
 * Hands the DNS probe lists of name and host pairs and compares the returned records with expected
 * ones, error text included. Tests that resolve something first require the isolated network, so
 * outside name servers have no say in the outcome. The test for ended contexts does without it,
 * because there the probe has to give up before resolving.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "collector/probes.h"
#include "support/netns.h"

namespace tna::collector {
namespace {

using base::Context;

// Leaves the remaining fields at their defaults, so comparing whole records also catches a field
// the probe filled in unexpectedly, such as an error beside a success.
model::Result dnsResult(const std::string& name, const std::string& host) {
  model::Result r;
  r.Type = "dns";
  r.Name = name;
  r.Target = host;
  return r;
}

TEST(DNSProbe, AddressLiteralsAndHostsFileNames) {
  TNA_REQUIRE_ISOLATED_NETWORK();
  struct Case {
    std::string host;
    std::vector<std::string> first_address;  // any of these
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", {"127.0.0.1"}},
      {"::1", {"::1"}},
      {"0:0:0:0:0:0:0:1", {"0:0:0:0:0:0:0:1"}},  // an address answers as written
      {"localhost", {"127.0.0.1", "::1"}},  // from the hosts file, whichever family it lists first
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    auto results = DNS(Context::Background(), {{"n-" + c.host, c.host}});
    ASSERT_EQ(results.size(), 1u);
    const auto& got = results[0];
    EXPECT_TRUE(std::ranges::find(c.first_address, got.ResolvedAddress) != c.first_address.end())
        << got.ResolvedAddress;
    auto want = dnsResult("n-" + c.host, c.host);
    want.Success = true;
    want.ResolvedAddress = got.ResolvedAddress;
    want.ResponseTimeMS = got.ResponseTimeMS;  // the only field whose value is not fixed
    EXPECT_EQ(got, want) << got.Error;
  }
}

TEST(DNSProbe, UnknownNameFails) {
  TNA_REQUIRE_ISOLATED_NETWORK();
  auto results = DNS(Context::Background(), {{"bad", "nosuch.invalid"}});
  ASSERT_EQ(results.size(), 1u);
  const auto& r = results[0];
  EXPECT_FALSE(r.Success);
  EXPECT_TRUE(r.Error.starts_with("lookup nosuch.invalid: ")) << r.Error;
  EXPECT_EQ(r.ResolvedAddress, "");
  EXPECT_EQ(r.Type, "dns");
  EXPECT_EQ(r.Target, "nosuch.invalid");
}

TEST(DNSProbe, EndedContextGivesUpAtOnce) {
  struct Case {
    const char* label;
    Context ctx;
    std::string want;
  };
  Context cancelled = Context::Background().WithCancel();
  cancelled.Cancel();
  // Already a second in the past when the probe starts, so the timeout text appears without any
  // waiting.
  Context expired =
      Context::Background().WithDeadline(Context::Clock::now() - std::chrono::seconds(1));
  const std::vector<Case> cases = {
      {"cancelled", cancelled, "lookup localhost: context canceled"},
      {"deadline", expired, "lookup localhost: i/o timeout"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // The second target is an address literal, which succeeds under a live context; an ended one
    // fails it too, yet it keeps its own record.
    auto results = DNS(c.ctx, {{"n", "localhost"}, {"m", "127.0.0.1"}});
    ASSERT_EQ(results.size(), 2u);
    EXPECT_FALSE(results[0].Success);
    EXPECT_EQ(results[0].Error, c.want);
    EXPECT_EQ(results[0].ResolvedAddress, "");
    EXPECT_EQ(results[1].Name, "m");
    EXPECT_FALSE(results[1].Success);
  }
}

TEST(DNSProbe, KeepsTargetOrderAndEmptyListStaysEmpty) {
  TNA_REQUIRE_ISOLATED_NETWORK();
  EXPECT_TRUE(DNS(Context::Background(), {}).empty());
  // The failing name comes first, so its record must hold slot 0 for the literals to land in slots
  // 1 and 2.
  auto results =
      DNS(Context::Background(), {{"a", "nosuch.invalid"}, {"b", "127.0.0.1"}, {"c", "::1"}});
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].Name, "a");
  EXPECT_FALSE(results[0].Success);
  EXPECT_EQ(results[1].ResolvedAddress, "127.0.0.1");
  EXPECT_EQ(results[2].ResolvedAddress, "::1");
}

}  // namespace
}  // namespace tna::collector

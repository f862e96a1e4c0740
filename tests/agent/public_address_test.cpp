// The public-address lookup as the agent runs it, against a loopback stand-in for the service.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "agent/agent.h"
#include "support/internet_info_print.h"
#include "support/ip_info_service.h"
#include "support/local_address.h"
#include "support/netns.h"

namespace tna::agent {
namespace {

using tna::testing::IPInfoService;

class PublicAddressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TNA_REQUIRE_ISOLATED_NETWORK();
    dir = std::filesystem::path(::testing::TempDir()) /
          ("public-address-" + std::to_string(getpid()));
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  Agent Make(const config::InternetInfoConfig& internet) {
    config::Config cfg;
    cfg.Agent = {.ID = "office-pc-17",
                 .Name = "Office",
                 .IntervalSeconds = 60,
                 .CachePath = (dir / "cache.jsonl").string()};
    cfg.InternetInfo = internet;
    cfg.History.Enabled = false;  // two agents of one test share the folder
    return Agent::New(cfg);
  }

  base::Context ctx = base::Context::Background();
  std::filesystem::path dir;
};

// Thirty collections in a row ask the service once; each carries the kept answer.
TEST_F(PublicAddressTest, ThirtyCollectionsAskOnce) {
  IPInfoService service(45);
  Agent agent = Make({.URL = service.url()});
  int64_t age = 0;
  for (int i = 0; i < 30; ++i) {
    const model::InternetInfo got = agent.Collect(ctx).System.Internet;
    EXPECT_EQ(got.PublicIP, IPInfoService::kPublicIP) << i;
    EXPECT_EQ(got.ISP, IPInfoService::kISP) << i;
    EXPECT_EQ(got.Error, "") << i;
    EXPECT_GE(got.AgeSeconds, age) << i;
    age = got.AgeSeconds;
  }
  EXPECT_EQ(service.requests(), 1);
}

// A new local address asks again at once; a service past its limit (another PC of the office
// took the last request) leaves the kept answer in the record, with the error beside it.
TEST_F(PublicAddressTest, NewLocalAddressAsksAtOnceAndA429KeepsTheProvider) {
  IPInfoService service(2);
  Agent agent = Make({.URL = service.url()});
  EXPECT_EQ(agent.Collect(ctx).System.Internet.ISP, IPInfoService::kISP);
  EXPECT_EQ(Make({.URL = service.url()}).Collect(ctx).System.Internet.ISP, IPInfoService::kISP);
  EXPECT_EQ(service.requests(), 2);

  tna::testing::LocalAddress vpn("tnavpn0", "10.77.0.2/24");
  ASSERT_EQ(vpn.problem(), "");
  const model::Payload p = agent.Collect(ctx);
  ASSERT_TRUE(p.Identity.LocalIPs.has_value());
  EXPECT_NE(std::find(p.Identity.LocalIPs->begin(), p.Identity.LocalIPs->end(), "10.77.0.2"),
            p.Identity.LocalIPs->end());
  EXPECT_EQ(service.requests(), 3);
  const model::InternetInfo& got = p.System.Internet;
  EXPECT_EQ(got.PublicIP, IPInfoService::kPublicIP);
  EXPECT_EQ(got.ISP, IPInfoService::kISP);
  EXPECT_EQ(got.Error, "public IP lookup returned status 429");

  // Backing off: the next collections do not ask.
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(agent.Collect(ctx).System.Internet.ISP, IPInfoService::kISP);
  EXPECT_EQ(service.requests(), 3);
}

TEST_F(PublicAddressTest, OffMakesNoRequestAndNoError) {
  IPInfoService service;
  Agent agent = Make({.URL = service.url(), .Enabled = false});
  EXPECT_EQ(agent.Collect(ctx).System.Internet, model::InternetInfo{});
  EXPECT_EQ(service.requests(), 0);
}

}  // namespace
}  // namespace tna::agent

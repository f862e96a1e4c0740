// The Windows agent's gateway test and path trace under Wine: IcmpSendEcho2 through the path
// lab of support/path_lab.h (client, gateway, the provider's edge and core, a destination),
// which this test builds in namespaces of its own. Wine answers an echo whose hop limit ran
// out with IP_TTL_EXPIRED_TRANSIT and the router's address, as Windows does.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "support/http_server.h"
#include "support/netns.h"
#include "support/path_lab.h"
#include "wine.h"

namespace tna::testing::wine {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string kAgent = std::string(TNA_WINDOWS_BUILD) + "/tna.exe";

std::string Describe(const json& diagnosis) { return diagnosis.dump(1); }

TEST(WinePath, TraceAndVerdictThroughIcmpSendEcho2) {
  TNA_REQUIRE_ISOLATED_NETWORK();
  ASSERT_TRUE(fs::exists(kAgent)) << kAgent << " missing: build the tna_windows_programs target";
  PathLab lab;
  if (lab.problem().starts_with("skip: ")) GTEST_SKIP() << lab.problem();
  ASSERT_EQ(lab.problem(), "");
  HttpServer collector([](const RecordedRequest&) { return Reply{}; });
  Prefix prefix("WinePath");
  ASSERT_EQ(prefix.error(), "");
  std::ofstream(prefix.path() + "/drive_c/agent.yaml")
      << "agent:\n  id: auto\n  name: Wine Path\n  interval_seconds: 30\n"
         "  cache_path: data/agent-cache.jsonl\n"
         "server:\n  url: http://127.0.0.1:"
      << collector.port() << "\n  token: " << TNA_WINDOWS_TEST_TOKEN
      << "\ntargets:\n  ping:\n    - name: Destino\n      host: " << PathLab::kDestination
      << "\n  dns: []\n  http: []\n  tcp: []\n  speed: []\n";

  const struct {
    const char* what;
    std::string rules;  // on the core; empty for none
    const char* layer;
  } runs[] = {
      {"a clean path", "", "ok"},
      // Probes that expire at the core and at the destination each lose one in three.
      {"loss after the provider's edge",
       "table inet lab { chain c { type filter hook prerouting priority -300;"
       " iifname \"k0\" ip ttl 1 numgen inc mod 3 == 0 drop;"
       " iifname \"k0\" ip ttl 2 numgen inc mod 3 == 0 drop; }; }",
       "provider"},
  };
  for (const auto& run : runs) {
    SCOPED_TRACE(run.what);
    if (!run.rules.empty()) {
      ASSERT_EQ(lab.Nft(PathLab::Node::kCore, run.rules), "");
    }
    const size_t before = collector.requests().size();
    auto r = prefix.Run({kAgent, "--config", "agent.yaml", "--once"});
    ASSERT_EQ(lab.Clear(), "");
    ASSERT_EQ(r.exit_code, 0) << r.err;
    auto requests = collector.requests();
    ASSERT_EQ(requests.size(), before + 1) << r.err;
    const json body = json::parse(requests.back().body);
    ASSERT_TRUE(body.contains("diagnosis")) << body.dump();
    const json& d = body["diagnosis"];
    EXPECT_EQ(d["verdict"]["layer"], run.layer) << Describe(d) << body["system"]["network"].dump(1);

    const std::string gateway = body["identity"].value("default_gateway", "");
    if (!gateway.empty()) {
      // Once the identity names the gateway, the agent tests it.
      EXPECT_EQ(gateway, PathLab::kGateway);
      EXPECT_EQ(d["gateway"]["method"], "icmp") << Describe(d);
      EXPECT_EQ(d["gateway"]["received"], 4) << Describe(d);
    }

    ASSERT_EQ(d["paths"].size(), 1u) << Describe(d);
    const json& t = d["paths"][0];
    EXPECT_EQ(t["method"], "icmp");
    EXPECT_EQ(t.value("reached", false), true) << Describe(d);
    const char* want[] = {PathLab::kGateway, PathLab::kEdge, PathLab::kCore, PathLab::kDestination};
    ASSERT_EQ(t["hops"].size(), std::size(want)) << Describe(d);
    for (size_t i = 0; i < std::size(want); ++i) {
      const json& h = t["hops"][i];
      EXPECT_EQ(h["ttl"], i + 1);
      EXPECT_EQ(h.value("address", ""), want[i]) << Describe(d);
      EXPECT_EQ(h.value("provider_edge", false), i == 1) << Describe(d);
      EXPECT_EQ(h["sent"], 3);
    }
  }
}

}  // namespace
}  // namespace tna::testing::wine

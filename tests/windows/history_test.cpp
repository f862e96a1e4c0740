// The Windows agent under Wine keeps its history: collections go into data\history.db beside
// its cache, and its dashboard serves them from /api/history with the chart library and the
// logo the page loads from it.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/http_server.h"
#include "support/netns.h"
#include "wine.h"
#include "wine_fixture.h"

namespace tna::testing::wine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

TEST(WineHistoryTest, TheWindowsAgentWritesAndServesItsHistory) {
  TNA_REQUIRE_ISOLATED_NETWORK();
  ASSERT_TRUE(Built(kAgent));
  HttpServer site;
  Prefix prefix(SafeTestName());
  ASSERT_EQ(prefix.error(), "");
  const uint16_t port = FreePort();
  const std::string site_port = std::to_string(site.port());
  std::ofstream(prefix.path() + "/drive_c/agent.yaml")
      << "agent:\n  id: wine-history\n  name: Wine History\n  interval_seconds: 1\n"
         "targets:\n  tcp:\n    - {name: Site, host: 127.0.0.1, port: "
      << site_port << "}\n";
  auto agent = prefix.Start({kAgent, "--config", "agent.yaml", "--local-dashboard",
                             "--dashboard-addr", "127.0.0.1:" + std::to_string(port)});

  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  const std::string query = "/api/history?from=" + std::to_string(now - 600) +
                            "&to=" + std::to_string(now + 600) + "&type=tcp";
  json answer;
  Eventually(
      [&] {
        auto got = LoopbackGet(port, query);
        if (!got || got->status != 200) return false;
        answer = json::parse(got->body);
        return !answer["series"].empty() && answer["series"][0]["t"].size() >= 3;
      },
      120s, kPoll);
  ASSERT_FALSE(answer["series"].empty()) << answer.dump() << agent->ErrSoFar();
  const json& s = answer["series"][0];
  EXPECT_EQ(answer["step_seconds"], 0);
  EXPECT_EQ(s["name"], "Site");
  EXPECT_EQ(s["target"], "127.0.0.1:" + site_port);
  ASSERT_GE(s["t"].size(), 3u);
  EXPECT_EQ(s["connect_time_ms"].size(), s["t"].size());
  for (const json& r : s["success_ratio"]) EXPECT_EQ(r, 1);
  EXPECT_TRUE(fs::exists(prefix.path() + "/drive_c/data/history.db"));

  auto bad = LoopbackGet(port, "/api/history?from=10&to=5");
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->status, 400);
  EXPECT_EQ(bad->body, "{\"error\":\"from must be before to\"}\n");
  for (const char* asset : {"/assets/uplot.js", "/assets/logo.svg"}) {
    auto got = LoopbackGet(port, asset);
    ASSERT_TRUE(got) << asset;
    EXPECT_EQ(got->status, 200) << asset;
    EXPECT_GT(got->body.size(), 100u) << asset;
  }
  EXPECT_EQ(agent->ErrSoFar().find("history"), std::string::npos) << agent->ErrSoFar();
  prefix.Stop();
  agent->Wait(30s);
}

}  // namespace
}  // namespace tna::testing::wine

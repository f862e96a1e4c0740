// The Windows agent reading ping.exe in other display languages: a stand-in ping.exe first on
// its search path prints recorded output in the console's OEM code page, and the payload the
// agent delivers to a loopback collector carries the figures of that output.
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "collector/windows_ping_outputs.h"
#include "support/http_server.h"
#include "support/netns.h"
#include "wine.h"
#include "wine_fixture.h"

namespace tna::testing::wine {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

TEST(WinePing, AgentReadsPingOutputOfAnyDisplayLanguage) {
  TNA_REQUIRE_ISOLATED_NETWORK();
  ASSERT_TRUE(Built(kAgent));
  ASSERT_TRUE(Built(kFakePing));
  HttpServer collector([](const RecordedRequest&) { return Reply{}; });
  Prefix prefix(SafeTestName());
  ASSERT_EQ(prefix.error(), "");

  // The stand-in answers each host with its own recorded output.
  struct Target {
    const char* host;
    std::string_view output;
  } targets[] = {
      {"pt.test", collector::testing::kPortugueseCP850},
      {"zh.test", collector::testing::kChineseUnreachableCP936},
      {"gw.test", collector::testing::kPortugueseErrorsCP850},
  };
  const std::string dir = prefix.path() + "/drive_c/fake-ping";
  fs::create_directories(dir);
  fs::copy_file(kFakePing, dir + "/ping.exe");
  std::string config = AgentSections("Wine Ping", collector.port()) + "targets:\n  ping:\n";
  for (const auto& t : targets) {
    WriteText(dir + "/" + t.host + ".out", std::string(t.output));
    config += std::string("    - name: ") + t.host + "\n      host: " + t.host + "\n";
  }
  config += "  dns: []\n  http: []\n  tcp: []\n  speed: []\n";
  WriteText(prefix.path() + "/drive_c/agent.yaml", config);

  auto r = prefix.Run({kAgent, "--config", "agent.yaml", "--once"}, std::chrono::seconds(120),
                      {"WINEPATH=C:\\fake-ping"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto requests = collector.requests();
  ASSERT_EQ(requests.size(), 1u) << r.err;
  const json results = json::parse(requests[0].body)["results"];
  ASSERT_EQ(results.size(), std::size(targets)) << results.dump();
  for (size_t i = 0; i < std::size(targets); ++i) {
    EXPECT_EQ(results[i]["type"], "ping");
    EXPECT_EQ(results[i]["target"], targets[i].host);
    EXPECT_FALSE(results[i].contains("error")) << results[i].dump();
    // The agent ran the stand-in, with the Windows arguments.
    EXPECT_EQ(Slurp(dir + "/" + targets[i].host + ".args"),
              std::string("-n 4 -w 2000 ") + targets[i].host + "\n");
  }
  const auto figure = [](const json& result, const char* key) { return result.value(key, 0.0); };

  // Brazilian Portuguese: three replies of four, one under 1 ms.
  const json& pt = results[0];
  EXPECT_EQ(pt["success"], true) << pt.dump();
  EXPECT_EQ(figure(pt, "packet_loss"), 25) << pt.dump();
  EXPECT_EQ(figure(pt, "latency_ms"), 9) << pt.dump();
  EXPECT_EQ(figure(pt, "min_latency_ms"), 0) << pt.dump();
  EXPECT_EQ(figure(pt, "max_latency_ms"), 15) << pt.dump();
  EXPECT_NEAR(figure(pt, "jitter_ms"), 6.847546194724712, 1e-9) << pt.dump();

  // Chinese: a gateway's unreachable answer that ping.exe counts as received.
  const json& zh = results[1];
  EXPECT_EQ(zh["success"], true) << zh.dump();
  EXPECT_EQ(figure(zh, "packet_loss"), 25) << zh.dump();
  EXPECT_EQ(figure(zh, "latency_ms"), 31) << zh.dump();
  EXPECT_EQ(figure(zh, "min_latency_ms"), 30) << zh.dump();
  EXPECT_EQ(figure(zh, "max_latency_ms"), 33) << zh.dump();
  EXPECT_NEAR(figure(zh, "jitter_ms"), 1.4142135623730951, 1e-9) << zh.dump();

  // Portuguese: nothing but error answers and a timeout is no connection at all.
  const json& gw = results[2];
  EXPECT_EQ(gw["success"], false) << gw.dump();
  EXPECT_EQ(figure(gw, "packet_loss"), 100) << gw.dump();
  EXPECT_EQ(figure(gw, "latency_ms"), 0) << gw.dump();
  EXPECT_EQ(figure(gw, "jitter_ms"), 0) << gw.dump();
}

}  // namespace
}  // namespace tna::testing::wine

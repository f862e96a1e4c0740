// The Windows speed probe's latency samplers under Wine: the agent downloads from a loopback
// server across a rate limit with a deep queue, so loaded handshakes wait behind the download.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "support/http_server.h"
#include "support/latency_lab.h"
#include "support/netns.h"
#include "wine.h"
#include "wine_fixture.h"

namespace tna::testing::wine {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// 8 MB at 20 Mbit/s: about 3.4 s, long enough for the server's cubic to fill the queue.
constexpr uint64_t kDownload = 8'000'000;

std::string SpeedConfig(uint16_t collector_port, const std::string& url) {
  return AgentSections("Wine Speed", collector_port) +
         "targets:\n  ping: []\n  dns: []\n  http: []\n  tcp: []\n"
         "  speed:\n    - name: Lab\n      url: " +
         url + "\n      kind: internal\n      max_bytes: " + std::to_string(kDownload) + "\n";
}

TEST(WineSpeedLatency, DeepQueueShowsInTheLoadedLatency) {
  TNA_REQUIRE_ISOLATED_NETWORK();
  ASSERT_TRUE(Built(kAgent));
  if (FindTool("tc").empty()) GTEST_SKIP() << "tc is not installed (iproute2)";
  DownloadServer server;
  ASSERT_EQ(server.problem(), "");
  HttpServer collector([](const RecordedRequest&) { return Reply{}; });
  Prefix prefix(SafeTestName());
  ASSERT_EQ(prefix.error(), "");
  std::ofstream(prefix.path() + "/drive_c/agent.yaml")
      << SpeedConfig(collector.port(), server.url(kDownload));

  // Shaped only for the agent's run: the prefix and the collector's exchange need no queue.
  ASSERT_EQ(ShapeLoopback("20mbit", "8kb", "latency 400ms"), "");
  auto r = prefix.Run({kAgent, "--config", "agent.yaml", "--once"});
  ASSERT_EQ(UnshapeLoopback(), "");
  ASSERT_EQ(r.exit_code, 0) << r.err;

  auto requests = collector.requests();
  ASSERT_EQ(requests.size(), 1u) << r.err;
  const json body = json::parse(requests[0].body);
  ASSERT_EQ(body["results"].size(), 1u) << body.dump();
  const json& speed = body["results"][0];
  ASSERT_EQ(speed["type"], "speed") << speed.dump();
  ASSERT_EQ(speed["success"], true) << speed.dump();
  EXPECT_EQ(speed["bytes_transferred"], kDownload);
  const double idle = speed.value("idle_latency_ms", 0.0);
  const double loaded = speed.value("loaded_latency_ms", 0.0);
  RecordProperty("idle_latency_ms", std::to_string(idle));
  RecordProperty("loaded_latency_ms", std::to_string(loaded));
  ASSERT_GT(idle, 0) << speed.dump();
  ASSERT_GT(loaded, 0) << speed.dump();
  // A 400 ms buffer filled by cubic holds tens of milliseconds at least; an idle loopback
  // handshake under Wine stays far below that.
  EXPECT_GT(loaded - idle, 20) << speed.dump();
  EXPECT_GT(speed.value("loaded_jitter_ms", 0.0), 0) << speed.dump();
  EXPECT_NEAR(speed.value("responsiveness_rpm", 0.0), 60'000 / loaded, 1) << speed.dump();
}

}  // namespace
}  // namespace tna::testing::wine

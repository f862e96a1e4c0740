// The speed probe's latency figures on a real queue: loopback limited to 20 Mbit/s by a token
// bucket, with a deep or a shallow queue in front of it, and a cubic server. The binary's
// namespace is its own, so shaping its lo touches nothing else.
#include <gtest/gtest.h>

#include <memory>

#include "collector/probes.h"
#include "support/latency_lab.h"
#include "support/netns.h"

namespace tna::collector {
namespace {

using testing::DownloadServer;
using testing::PingBeside;

// 8 MB at 20 Mbit/s: about 3.4 s, long enough for cubic to build the deep queue.
constexpr uint64_t kDownload = 8'000'000;

// The shallow queue holds 12 kB: at 20 Mbit/s a packet waits at most 4.8 ms, and a handshake
// crosses it twice (the SYN and the SYN-ACK share lo's one queue), so its round trip gains
// less than 10 ms. The bound leaves room for a busy machine's wake-ups.
constexpr double kShallowAddedBound = 20;

class SpeedLatencyLab : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!testing::InLoopbackOnlyNetwork()) return;
    server_ = std::make_unique<DownloadServer>();
  }
  static void TearDownTestSuite() {
    server_.reset();
    if (testing::InLoopbackOnlyNetwork()) (void)testing::UnshapeLoopback();
  }
  void SetUp() override {
    TNA_REQUIRE_ISOLATED_NETWORK();
    if (testing::FindTool("tc").empty()) GTEST_SKIP() << "tc is not installed (iproute2)";
    ASSERT_EQ(server_->problem(), "");
  }

  static model::Result Download(const std::string& queue) {
    std::string problem = testing::ShapeLoopback("20mbit", "8kb", queue);
    EXPECT_EQ(problem, "");
    auto results = Speed(base::Context::Background(),
                         {{"lab", server_->url(kDownload), "internal", int64_t{kDownload}}});
    EXPECT_EQ(results.size(), 1u);
    if (results.empty()) return {};
    // Kept in the test report, for a look at the margins of a failing run.
    RecordProperty("idle_latency_ms", std::to_string(results[0].IdleLatencyMS));
    RecordProperty("loaded_latency_ms", std::to_string(results[0].LoadedLatencyMS));
    return results[0];
  }

  static std::unique_ptr<DownloadServer> server_;
};

std::unique_ptr<DownloadServer> SpeedLatencyLab::server_;

TEST_F(SpeedLatencyLab, DeepQueueLoadedLatencyFarAboveIdle) {
  // 400 ms of buffer: far more than the download's window fills.
  const model::Result r = Download("latency 400ms");
  ASSERT_TRUE(r.Success) << r.Error;
  EXPECT_EQ(r.BytesTransferred, int64_t{kDownload});
  ASSERT_GT(r.IdleLatencyMS, 0);
  ASSERT_GT(r.LoadedLatencyMS, 0);
  EXPECT_GT(r.LoadedLatencyMS, 5 * r.IdleLatencyMS)
      << "idle " << r.IdleLatencyMS << " ms, loaded " << r.LoadedLatencyMS << " ms";
  // And beyond anything the shallow queue could hold.
  EXPECT_GT(r.LoadedLatencyMS - r.IdleLatencyMS, kShallowAddedBound)
      << "idle " << r.IdleLatencyMS << " ms, loaded " << r.LoadedLatencyMS << " ms";
  EXPECT_GT(r.LoadedJitterMS, 0);
  EXPECT_DOUBLE_EQ(r.ResponsivenessRPM, 60'000 / r.LoadedLatencyMS);
}

TEST_F(SpeedLatencyLab, ShallowQueueLoadedLatencyStaysClose) {
  const model::Result r = Download("limit 12kb");
  ASSERT_TRUE(r.Success) << r.Error;
  ASSERT_GT(r.IdleLatencyMS, 0);
  ASSERT_GT(r.LoadedLatencyMS, 0);
  EXPECT_LT(r.LoadedLatencyMS - r.IdleLatencyMS, kShallowAddedBound)
      << "idle " << r.IdleLatencyMS << " ms, loaded " << r.LoadedLatencyMS << " ms";
  EXPECT_DOUBLE_EQ(r.ResponsivenessRPM, 60'000 / r.LoadedLatencyMS);
}

TEST_F(SpeedLatencyLab, IdleLatencyAgreesWithPing) {
  ASSERT_EQ(testing::ShapeLoopback("20mbit", "8kb", "latency 400ms"), "");
  PingBeside ping("0.05");
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  const std::vector<double> replies = ping.Stop();
  ASSERT_GE(replies.size(), 5u) << "ping gave too few replies";
  // A tiny download: the figures come from the handshakes before it.
  auto results = Speed(base::Context::Background(), {{"idle", server_->url(1000), "", 0}});
  ASSERT_EQ(results.size(), 1u);
  ASSERT_TRUE(results[0].Success) << results[0].Error;
  const double ping_ms = testing::Median(replies);
  RecordProperty("idle_latency_ms", std::to_string(results[0].IdleLatencyMS));
  RecordProperty("ping_median_ms", std::to_string(ping_ms));
  // The goal of the benchmark, on loopback where both are tens of microseconds.
  EXPECT_NEAR(results[0].IdleLatencyMS, ping_ms, 2.0);
}

}  // namespace
}  // namespace tna::collector

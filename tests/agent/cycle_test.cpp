#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "agent/agent.h"
#include "agent_fixture.h"
#include "model/payload_encoder.h"
#include "model/payload_decoder.h"
#include "support/http_server.h"
#include "support/netns.h"
#include "support/wait.h"

namespace tna::agent {
namespace {

namespace fs = std::filesystem;
using testing::AgentTest;
using tna::testing::Eventually;
using tna::testing::HttpServer;
using tna::testing::RecordedRequest;
using tna::testing::Reply;
using namespace std::chrono_literals;

class CycleTest : public AgentTest {
 protected:
  CycleTest() : AgentTest("cycle") {}

  config::Config Config(const std::string& url, int64_t interval = 60) {
    return AgentConfig("cycle-agent", "Cycle <test>", url, testing::kToken, interval);
  }
};

TEST_F(CycleTest, CollectWithoutTargetsStillFillsTheHeaderAndBlocks) {
  Agent a = Agent::New(Config(Down()));
  auto before = model::Time::NowUTC();
  model::Payload p = a.Collect(ctx);
  auto after = model::Time::NowUTC();
  EXPECT_EQ(p.AgentID, "cycle-agent");
  EXPECT_EQ(p.AgentName, "Cycle <test>");
  EXPECT_EQ(p.Identity.AgentID, "cycle-agent");
  EXPECT_EQ(p.Identity.AgentName, "Cycle <test>");
  EXPECT_FALSE(p.Hostname.empty());
  EXPECT_EQ(p.Hostname, p.Identity.Hostname);
  EXPECT_EQ(p.UserName, p.Identity.UserName);
  EXPECT_EQ(p.OS, "linux");
  EXPECT_EQ(p.OSVersion, "amd64");
  EXPECT_LE(before, p.Timestamp);
  EXPECT_LE(p.Timestamp, after);
  ASSERT_TRUE(p.Results.has_value());
  EXPECT_TRUE(p.Results->empty());
  EXPECT_NE(model::EncodePayload(p)->find("\"results\":[]"), std::string::npos);
  EXPECT_TRUE(p.System.Network.has_value());
}

TEST_F(CycleTest, ResultsFollowTheProbeOrder) {
  HttpServer web;
  config::Config cfg = Config(Down());
  cfg.Target.Speed = {{.Name = "s", .URL = web.url() + "/blob", .Kind = "internal"}};
  cfg.Target.TCP = {{.Name = "t", .Host = "127.0.0.1", .Port = web.port()}};
  cfg.Target.HTTP = {{.Name = "h", .URL = web.url() + "/"}};
  cfg.Target.DNS = {{.Name = "d", .Host = "localhost"}};
  cfg.Target.Ping = {{.Name = "p", .Host = "127.0.0.1"}};
  model::Payload p = Agent::New(cfg).Collect(ctx);
  ASSERT_EQ(p.Results->size(), 5u);
  std::vector<std::string> types;
  for (const auto& r : *p.Results) types.push_back(r.Type);
  EXPECT_EQ(types, (std::vector<std::string>{"ping", "dns", "http", "tcp", "speed"}));
}

// The dashboard without delivery runs the same cycle as the loop; it must neither send nor
// cache, and a delivering cycle hands back the very payload it delivered.
TEST_F(CycleTest, CycleDeliversOnlyWhenAskedAndReturnsWhatItSent) {
  HttpServer server;
  Agent a = Agent::New(Config(server.url()));

  CycleResult quiet = a.Cycle(ctx, false);
  EXPECT_FALSE(quiet.Report.has_value());
  EXPECT_EQ(quiet.Payload.AgentID, "cycle-agent");
  EXPECT_TRUE(server.requests().empty());
  EXPECT_FALSE(fs::exists(dir / "cache.jsonl"));

  CycleResult sent = a.Cycle(ctx, true);
  ASSERT_TRUE(sent.Report.has_value());
  EXPECT_TRUE(sent.Report->ServerOnline);
  EXPECT_FALSE(sent.Report->Error) << sent.Report->Error.text();
  ASSERT_EQ(server.requests().size(), 1u);
  auto delivered = model::DecodePayload(server.requests()[0].body);
  ASSERT_TRUE(delivered) << delivered.error().text();
  EXPECT_EQ(delivered->Timestamp, sent.Payload.Timestamp);
  // The collection's end is read after its time stamp and before delivery.
  EXPECT_LE(sent.Payload.Timestamp, model::Time::FromSystem(sent.Collected));
}

TEST_F(CycleTest, RunOnceLogsTheQueuedCaseAndSucceeds) {
  Agent a = Agent::New(Config(Down()));
  ::testing::internal::CaptureStderr();
  base::Error first = a.RunOnce(ctx);
  base::Error second = a.RunOnce(ctx);
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(first);
  EXPECT_FALSE(second);
  EXPECT_NE(log.find(" server offline; payload queued, queue_depth=1, error=Post \""),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(" server offline; payload queued, queue_depth=2, error=Post \""),
            std::string::npos)
      << log;
}

TEST_F(CycleTest, RunOnceReturnsTheFlushErrorAfterASuccessfulSend) {
  HttpServer server([](const RecordedRequest& r) {
    auto p = model::DecodePayload(r.body);
    return Reply{.status = p && p->AgentName == "reject" ? 400 : 200};
  });
  Agent a = Agent::New(Config(server.url()));
  model::Payload old;
  old.AgentName = "reject";
  old.Results = std::vector<model::Result>{};
  ASSERT_FALSE(cache::Queue((dir / "cache.jsonl").string()).Enqueue(old));

  ::testing::internal::CaptureStderr();
  base::Error err = a.RunOnce(ctx);
  std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), "some cached payloads could not be sent");
  EXPECT_EQ(log, "");  // the caller reports it
}

TEST_F(CycleTest, SuccessfulCycleWritesNoLogLine) {
  HttpServer server;
  ::testing::internal::CaptureStderr();
  base::Error err = Agent::New(Config(server.url())).RunOnce(ctx);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(err);
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(CycleTest, RunCollectsAtOnceAndStopsDuringTheWait) {
  HttpServer server;
  Agent a = Agent::New(Config(server.url(), 3600));
  base::Context stop = ctx.WithCancel();
  base::Error result(std::string("not returned"));
  std::thread loop([&] { result = a.Run(stop); });
  Eventually([&] { return !server.requests().empty(); }, 20s, 10ms);
  EXPECT_EQ(server.requests().size(), 1u);  // the first cycle does not wait for the interval
  stop.Cancel();
  loop.join();  // an hour-long wait must end at once
  EXPECT_FALSE(result) << result.text();
  EXPECT_EQ(server.requests().size(), 1u);  // no final collection
}

TEST_F(CycleTest, RunKeepsCollectingOnTheInterval) {
  HttpServer server;
  Agent a = Agent::New(Config(server.url(), 1));
  base::Context stop = ctx.WithCancel();
  std::thread loop([&] { (void)a.Run(stop); });  // only the requests it sends count here
  Eventually([&] { return server.requests().size() >= 3; }, 30s, 10ms);
  stop.Cancel();
  loop.join();
  EXPECT_GE(server.requests().size(), 3u);
}

}  // namespace
}  // namespace tna::agent

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <regex>

#include "agent/agent.h"
#include "agent_fixture.h"
#include "model/payload.h"
#include "model/payload_decoder.h"
#include "support/http_server.h"
#include "support/netns.h"
#include "write_request_decoder.h"

namespace tna::agent {
namespace {

namespace fs = std::filesystem;
using testing::AgentTest;
using tna::testing::HttpServer;
using tna::testing::RecordedRequest;
using tna::testing::Reply;

class ExportTest : public AgentTest {
 protected:
  ExportTest() : AgentTest("export") {}

  config::Config Config(const std::string& collector, const std::string& remote_write = "") {
    config::Config cfg = AgentConfig("export-agent", "Export", collector);
    if (!remote_write.empty())
      cfg.Export.RemoteWrite =
          config::RemoteWriteConfig{.URL = remote_write, .BearerToken = "rw-s3cret"};
    return cfg;
  }
  // The value of the one line of `text` that starts with `series` and a space.
  static std::string Value(const std::string& text, const std::string& series) {
    std::smatch m;
    std::regex line("(^|\n)" +
                    std::regex_replace(series, std::regex(R"([{}\[\]().*+?^$|\\])"), "\\$&") +
                    " ([^\n]*)");
    return std::regex_search(text, m, line) ? m[2].str() : "absent";
  }
};

TEST_F(ExportTest, DeliveriesAreCountedForTheLifeOfTheProcess) {
  const std::string labels = "{agent_id=\"export-agent\"}";
  Agent a = Agent::New(Config("http://127.0.0.1:1"));
  model::Payload p;
  p.AgentID = "export-agent";
  const struct {
    const char* what;
    SendReport report;
    bool delivered;  // false: passed as no delivery
    std::string sent, failures, depth;
  } steps[] = {
      {"not delivered yet", {}, false, "absent", "absent", "absent"},
      {"sent with two cached",
       {.ServerEnabled = true, .ServerOnline = true, .SentCached = 2},
       true,
       "3",
       "0",
       "0"},
      {"failed and queued",
       {.ServerEnabled = true, .Queued = true, .QueueDepth = 1, .Error = base::Error("down")},
       true,
       "3",
       "1",
       "1"},
      {"dashboard without delivery keeps the counts", {}, false, "3", "1", "1"},
      {"sent, backlog partly refused",
       {.ServerEnabled = true,
        .ServerOnline = true,
        .QueueDepth = 1,
        .SentCached = 1,
        .Error = base::Error("some cached payloads could not be sent")},
       true,
       "5",
       "1",
       "1"},
      {"no collector configured: nothing delivered", {.QueueDepth = 7}, true, "5", "1", "1"},
  };
  // A copy shares the counters, as the dashboard's copy of the agent does.
  Agent copy = a;
  for (size_t i = 0; i < std::size(steps); ++i) {
    const auto& s = steps[i];
    SCOPED_TRACE(s.what);
    const Agent& which = i % 2 ? copy : a;
    std::string text =
        which.Export(p, s.delivered ? &s.report : nullptr, export_::Exposition::kRender);
    EXPECT_EQ(Value(text, "tna_delivery_payloads_sent_total" + labels), s.sent) << text;
    EXPECT_EQ(Value(text, "tna_delivery_failures_total" + labels), s.failures);
    EXPECT_EQ(Value(text, "tna_delivery_queue_depth" + labels), s.depth);
    EXPECT_EQ(Value(text, "tna_remote_write_pending_samples" + labels), "absent");
  }
  EXPECT_EQ(a.Export(p, nullptr, export_::Exposition::kSkip), "");
}

// Remote write beside the collector, never instead of it: whatever the receiver does, the
// payload is delivered as before; the push carries the payload's own time stamp.
TEST_F(ExportTest, RunOncePushesAfterDeliveringWhateverTheReceiverDoes) {
  const struct {
    const char* what;
    int status;  // 0: nothing listens
    std::string log;
  } cases[] = {
      {"receiver takes it", 204, ""},
      {"receiver fails", 500, "remote write returned status 500\n"},
      {"receiver refuses", 400, "remote write refused "},
      {"no receiver", 0, "remote write: Post \"http://127.0.0.1:"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir);
    HttpServer collector;
    HttpServer receiver([&](const RecordedRequest&) { return Reply{.status = c.status}; });
    Agent a = Agent::New(Config(
        collector.url(), c.status ? receiver.url() + "/api/v1/write" : Down() + "/api/v1/write"));
    ::testing::internal::CaptureStderr();
    base::Error err = a.RunOnce(ctx);
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(err) << err.text();
    if (c.log.empty())
      EXPECT_EQ(log, "");
    else
      EXPECT_NE(log.find(c.log), std::string::npos) << log;
    EXPECT_EQ(log.find("rw-s3cret"), std::string::npos) << log;

    ASSERT_EQ(collector.requests().size(), 1u);
    EXPECT_FALSE(fs::exists(dir / "cache.jsonl"));
    if (!c.status) continue;
    auto payload = model::DecodePayload(collector.requests()[0].body);
    ASSERT_TRUE(payload);
    auto pushed = receiver.requests();
    ASSERT_EQ(pushed.size(), 1u);
    EXPECT_EQ(pushed[0].Header("Authorization"), "Bearer rw-s3cret");
    auto d = tna::testing::DecodeWriteRequest(pushed[0].body);
    ASSERT_EQ(d.error, "");
    ASSERT_GT(d.request.timeseries_size(), 0);
    const int64_t want_ms = (payload->Timestamp.seconds - model::Time::kUnixToInternal) * 1000 +
                            payload->Timestamp.nanos / 1'000'000;
    for (const auto& ts : d.request.timeseries()) {
      EXPECT_EQ(tna::testing::LabelValue(ts, "agent_id"), "export-agent");
      EXPECT_EQ(ts.samples(0).timestamp(), want_ms);
    }
  }
}

// The dashboard's cycle delivers only with -send; remote write goes out either way, once per
// cycle, and the text comes back only when asked for.
TEST_F(ExportTest, CyclePushesOnceWithOrWithoutDelivery) {
  const struct {
    const char* what;
    bool deliver;
    export_::Exposition exposition;
  } cases[] = {
      {"dashboard without -send", false, export_::Exposition::kRender},
      {"dashboard with -send", true, export_::Exposition::kRender},
      {"loop and once", true, export_::Exposition::kSkip},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir);
    HttpServer collector;
    HttpServer receiver;
    Agent a = Agent::New(Config(collector.url(), receiver.url() + "/api/v1/write"));
    ::testing::internal::CaptureStderr();
    CycleResult cycle = a.Cycle(ctx, c.deliver, c.exposition);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(collector.requests().size(), c.deliver ? 1u : 0u);
    ASSERT_EQ(receiver.requests().size(), 1u);
    auto d = tna::testing::DecodeWriteRequest(receiver.requests()[0].body);
    ASSERT_EQ(d.error, "");
    if (c.exposition == export_::Exposition::kSkip) {
      EXPECT_EQ(cycle.Metrics, "");
      continue;
    }
    // The text holds the series that were pushed, and the delivery's only when there was one.
    EXPECT_NE(cycle.Metrics.find("tna_collection_timestamp_seconds{agent_id=\"export-agent\"} "),
              std::string::npos)
        << cycle.Metrics;
    EXPECT_EQ(cycle.Metrics.find("tna_delivery_payloads_sent_total") != std::string::npos,
              c.deliver)
        << cycle.Metrics;
  }
}

}  // namespace
}  // namespace tna::agent

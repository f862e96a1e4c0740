#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "agent/agent.h"
#include "agent_fixture.h"
#include "model/payload_decoder.h"
#include "support/full_listener.h"
#include "support/http_server.h"
#include "support/netns.h"
#include "support/syn_counter.h"
#include "support/wait.h"

namespace tna::agent {
namespace {

namespace fs = std::filesystem;
using testing::AgentTest;
using testing::kToken;
using testing::Named;
using tna::testing::HttpServer;
using tna::testing::RecordedRequest;
using tna::testing::Reply;

// A collector that accepts every payload except those whose agent name is "reject".
Reply Collector(const RecordedRequest& r) {
  // A body that does not decode is refused as well, so a damaged payload cannot pass for a
  // delivered one.
  auto p = model::DecodePayload(r.body);
  if (!p || p->AgentName == "reject") return Reply{.status = 500};
  return Reply{.status = 202};
}

class SendWithCacheTest : public AgentTest {
 protected:
  SendWithCacheTest() : AgentTest("delivery") {}

  Agent Make(const std::string& url, const std::string& token = kToken,
             const std::string& cache_path = "") {
    config::Config cfg = AgentConfig("test-agent", "Test", url, token);
    if (!cache_path.empty()) cfg.Agent.CachePath = cache_path;
    return Agent::New(cfg);
  }
  static std::vector<std::string> NamesSent(const HttpServer& s) {
    std::vector<std::string> out;
    for (const auto& r : s.requests()) out.push_back(model::DecodePayload(r.body)->AgentName);
    return out;
  }
};

TEST_F(SendWithCacheTest, ServerDownWithEmptyCacheQueuesThePayload) {
  Agent a = Make(Down());
  SendReport r = a.SendWithCache(ctx, Named("new"));
  EXPECT_TRUE(r.ServerEnabled);
  EXPECT_FALSE(r.ServerOnline);
  EXPECT_TRUE(r.Queued);
  EXPECT_EQ(r.SentCached, 0);
  EXPECT_EQ(r.QueueDepth, 1);
  // The send error, nothing else (curl's text names the milliseconds the connect took).
  const std::regex ms(R"(after \d+ ms)");
  // The expected text comes from a plain Send to the same port. The names checked next show that
  // this second payload did not enter the cache.
  EXPECT_EQ(std::regex_replace(r.Error.text(), ms, "after N ms"),
            std::regex_replace(a.Send(ctx, Named("x")).text(), ms, "after N ms"));
  EXPECT_EQ(NamesCached(), std::vector<std::string>{"new"});
}

TEST_F(SendWithCacheTest, ServerDownKeepsTheBacklogAndReportsOnlyTheSendError) {
  Seed({"c1", "c2", "c3", "c4", "c5"});
  SendReport r = Make(Down()).SendWithCache(ctx, Named("new"));
  EXPECT_TRUE(r.Queued);
  // Five seeded records and the new one.
  EXPECT_EQ(r.QueueDepth, 6);
  // The untouched backlog must not add its own message to the send error.
  EXPECT_EQ(r.Error.text().find("some cached payloads"), std::string::npos) << r.Error.text();
  EXPECT_NE(r.Error.text().find("Post \""), std::string::npos) << r.Error.text();
}

// A collector that does not answer costs one attempt per delivery, whatever the backlog: the
// rest of the backlog and the new payload wait in the cache, in order, untouched.
TEST_F(SendWithCacheTest, SilentServerGetsOneAttemptPerDelivery) {
  const uint16_t port = tna::testing::ClosedPort();
  tna::testing::SynCounter syns(port);
  // The counts below mean nothing unless the counter works, so a problem ends the test here.
  ASSERT_EQ(syns.problem(), "");
  Seed({"c1", "c2", "c3", "c4", "c5"});
  const std::string before = ReadCache();
  Agent a = Make("http://127.0.0.1:" + std::to_string(port));
  // The second round starts with a longer backlog, 6 records instead of 5, and must still cost a
  // single attempt. The depth is 5 + 1 = 6 after the first round and 7 after the second.
  for (int delivery = 1; delivery <= 2; ++delivery) {
    SCOPED_TRACE(delivery);
    SendReport r = a.SendWithCache(ctx, Named("new" + std::to_string(delivery)));
    EXPECT_TRUE(r.Queued);
    EXPECT_FALSE(r.ServerOnline);
    EXPECT_EQ(r.SentCached, 0);
    EXPECT_EQ(r.QueueDepth, 5 + delivery);
    // rfind with position 0 returning 0 means that the text starts with this prefix.
    EXPECT_EQ(
        r.Error.text().rfind(
            "Post \"http://127.0.0.1:" + std::to_string(port) + "/api/v1/agent/metrics\": ", 0),
        0u)
        << r.Error.text();
    // The counter runs on across both rounds, so it must read 1 and then 2.
    EXPECT_EQ(syns.attempts(), static_cast<size_t>(delivery));
  }
  // The old file must be an unchanged prefix of the new one: records were appended and the earlier
  // bytes left alone.
  EXPECT_EQ(ReadCache().substr(0, before.size()), before);
  EXPECT_EQ(NamesCached(),
            (std::vector<std::string>{"c1", "c2", "c3", "c4", "c5", "new1", "new2"}));
}

// A collector that answers, even with a refusal, gets every record: one may be refused for
// its own reasons.
TEST_F(SendWithCacheTest, RefusingServerStillGetsEveryRecord) {
  Seed({"c1", "c2", "c3"});
  HttpServer server([](const RecordedRequest&) { return Reply{.status = 503}; });
  SendReport r = Make(server.url()).SendWithCache(ctx, Named("new"));
  // Three refusals in a row do not stop the flush, and the new payload still goes out last.
  EXPECT_EQ(NamesSent(server), (std::vector<std::string>{"c1", "c2", "c3", "new"}));
  EXPECT_TRUE(r.Queued);
  EXPECT_EQ(r.QueueDepth, 4);
  // The error of the new payload's send stands alone here, without the message about cached
  // payloads.
  EXPECT_EQ(r.Error.text(), "api returned status 503");
  EXPECT_EQ(NamesCached(), (std::vector<std::string>{"c1", "c2", "c3", "new"}));
}

// A stop while a send waits for a collector whose packets are dropped ends the delivery at
// once: no further attempt, the payload joins the backlog.
TEST_F(SendWithCacheTest, StopDuringASilentSendEndsTheDelivery) {
  tna::testing::FullListener collector;
  ASSERT_EQ(collector.problem(), "");
  tna::testing::SynCounter syns(collector.port());
  ASSERT_EQ(syns.problem(), "");
  Seed({"c1", "c2", "c3"});
  base::Context stop = ctx.WithCancel();
  std::thread stopper([&] {
    tna::testing::Eventually([&] { return syns.attempts() > 0; }, std::chrono::seconds(5),
                             std::chrono::milliseconds(10));
    stop.Cancel();
  });
  SendReport r = Make(collector.url()).SendWithCache(stop, Named("new"));
  stopper.join();
  EXPECT_EQ(syns.attempts(), 1u);
  EXPECT_TRUE(r.Queued);
  EXPECT_NE(r.Error.text().find("context canceled"), std::string::npos) << r.Error.text();
  EXPECT_EQ(r.QueueDepth, 4);
  EXPECT_EQ(NamesCached(), (std::vector<std::string>{"c1", "c2", "c3", "new"}));
}

TEST_F(SendWithCacheTest, ServerBackSendsTheBacklogFirstThenTheNewPayload) {
  Seed({"c1", "c2", "c3", "c4", "c5"});
  HttpServer server(Collector);
  SendReport r = Make(server.url()).SendWithCache(ctx, Named("new"));
  EXPECT_TRUE(r.ServerOnline);
  EXPECT_FALSE(r.Queued);
  EXPECT_EQ(r.SentCached, 5);
  EXPECT_EQ(r.QueueDepth, 0);
  EXPECT_EQ(r.Error.text(), "");
  EXPECT_EQ(NamesSent(server), (std::vector<std::string>{"c1", "c2", "c3", "c4", "c5", "new"}));
  // Once the backlog is gone the file itself must be gone too, not just empty.
  EXPECT_FALSE(fs::exists(cache));
}

TEST_F(SendWithCacheTest, RejectedCachedPayloadStaysAndIsReported) {
  // The refused record stands in the middle, so the test also shows that the ones after it still
  // go out: 4 sent and 1 kept.
  Seed({"c1", "reject", "c3", "c4", "c5"});
  HttpServer server(Collector);
  SendReport r = Make(server.url()).SendWithCache(ctx, Named("new"));
  // ServerOnline and Queued describe the new payload, which was accepted; the error text speaks
  // for the cached one.
  EXPECT_TRUE(r.ServerOnline);
  EXPECT_FALSE(r.Queued);
  EXPECT_EQ(r.SentCached, 4);
  EXPECT_EQ(r.QueueDepth, 1);
  EXPECT_EQ(r.Error.text(), "some cached payloads could not be sent");
  EXPECT_EQ(NamesCached(), std::vector<std::string>{"reject"});
}

TEST_F(SendWithCacheTest, CacheThatCannotBeWrittenIsReported) {
  fs::create_directories(dir);
  // A regular file stands where the path needs a directory. Creating anything below it fails for
  // every user, root included, which a test based on permissions could not promise.
  std::ofstream(dir / "file") << "x";
  std::string below_file = (dir / "file" / "data" / "cache.jsonl").string();
  SendReport r = Make(Down(), kToken, below_file).SendWithCache(ctx, Named("new"));
  // Queued is expected to be true although nothing could be stored; the depth of 0 and the error
  // text tell the difference.
  EXPECT_TRUE(r.Queued);
  EXPECT_FALSE(r.ServerOnline);
  EXPECT_EQ(r.QueueDepth, 0);
  // The cache failure is appended to the send error, and its reason is looked for after that
  // point.
  size_t at = r.Error.text().find("; cache failed: ");
  ASSERT_NE(at, std::string::npos) << r.Error.text();
  EXPECT_NE(r.Error.text().find("not a directory", at), std::string::npos) << r.Error.text();
}

TEST_F(SendWithCacheTest, NoServerConfiguredTouchesNothing) {
  Seed({"c1", "c2", "c3"});
  // The empty token is passed on purpose, as leaving it out would select kToken.
  SendReport r = Make("", "").SendWithCache(ctx, Named("new"));
  EXPECT_FALSE(r.ServerEnabled);
  EXPECT_FALSE(r.ServerOnline);
  EXPECT_FALSE(r.Queued);
  // The backlog is counted even though nothing is sent.
  EXPECT_EQ(r.QueueDepth, 3);
  EXPECT_EQ(r.SentCached, 0);
  EXPECT_EQ(r.Error.text(), "");
  EXPECT_EQ(cache::Queue(cache).Len(), 3);
}

TEST_F(SendWithCacheTest, CancelledStopQueuesThePayload) {
  HttpServer server(Collector);
  base::Context stopped = ctx.WithCancel();
  // Cancelled before the delivery begins. The server would accept the payload, so the lack of
  // requests is due to the context.
  stopped.Cancel();
  SendReport r = Make(server.url()).SendWithCache(stopped, Named("new"));
  EXPECT_TRUE(r.Queued);
  EXPECT_NE(r.Error.text().find("context canceled"), std::string::npos) << r.Error.text();
  EXPECT_EQ(r.QueueDepth, 1);
  EXPECT_TRUE(server.requests().empty());
}

// A stop in the middle of the flush: no more of the backlog goes out, and every cached
// payload the server has not accepted stays, in order. (Whether the new payload still goes
// out on the ended context is up to the HTTP transport.)
TEST_F(SendWithCacheTest, StopDuringTheFlushSendsNoMoreOfTheBacklog) {
  Seed({"c1", "c2", "c3", "c4", "c5"});
  // Declared before the server because its handler refers to it, so it is destroyed after the
  // server.
  base::Context stopped = ctx.WithCancel();
  HttpServer server([&](const RecordedRequest& req) {
    // The stop comes while the sender still waits for the answer to c2, the second of five
    // records.
    if (model::DecodePayload(req.body)->AgentName == "c2") stopped.Cancel();
    return Reply{.status = 202};
  });
  SendReport r = Make(server.url()).SendWithCache(stopped, Named("new"));
  std::vector<std::string> sent = NamesSent(server);
  // The new payload may or may not have gone out, so it is taken out before the comparison.
  std::erase(sent, "new");
  EXPECT_EQ(sent, (std::vector<std::string>{"c1", "c2"}));
  std::vector<std::string> kept = NamesCached();
  // Compared before "new" is removed, because the depth counts that record too if it was queued.
  EXPECT_EQ(r.QueueDepth, static_cast<int64_t>(kept.size()));
  std::erase(kept, "new");
  // The stop may cut c2's answer short; then c2 is kept too and sent again later.
  const bool c2_kept = !kept.empty() && kept.front() == "c2";
  if (c2_kept) kept.erase(kept.begin());
  EXPECT_EQ(kept, (std::vector<std::string>{"c3", "c4", "c5"}));
  // If c2 stayed in the cache, c1 alone counts as sent; otherwise both do.
  EXPECT_EQ(r.SentCached, c2_kept ? 1 : 2);
}

}  // namespace
}  // namespace tna::agent

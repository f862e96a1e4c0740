// Delivery through real proxies (support/proxy_lab.h): the collector sits where this test's
// namespace can reach it only through a proxy, so what arrives came through one. A proxy that
// is down or asks for credentials leaves the collector silent: the flush stops at its first
// send and every payload stays cached.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "agent/agent.h"
#include "agent_fixture.h"
#include "cache/queue.h"
#include "model/payload_decoder.h"
#include "net/proxy.h"
#include "support/netns.h"
#include "support/proxy_lab.h"

namespace tna::agent {
namespace {

namespace fs = std::filesystem;
using testing::AgentTest;
using testing::Named;
using tna::testing::HttpServer;
using tna::testing::ProxyLab;
using tna::testing::RecordedRequest;
using tna::testing::Reply;

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

class ProxyDeliveryTest : public AgentTest {
 protected:
  ProxyDeliveryTest() : AgentTest("proxy-delivery") {}

  void SetUp() override {
    AgentTest::SetUp();
    if (IsSkipped()) return;
    TNA_REQUIRE_PROXY_LAB();
  }
  void TearDown() override {
    AgentTest::TearDown();
    net::SetProxy("");
  }
  Agent Make(const std::string& url, const std::string& proxy) {
    config::Config cfg = AgentConfig("test-agent", "Test", url, "t0ken");
    cfg.Proxy = proxy;
    return Agent::New(cfg);
  }

  ProxyLab& lab = ProxyLab::Get();
};

TEST_F(ProxyDeliveryTest, BacklogAndPayloadArriveThroughTheProxy) {
  auto collector = lab.Target([](const RecordedRequest&) { return Reply{.status = 202}; });
  Seed({"c1", "c2"});
  SendReport r = Make(collector->url(), lab.OpenProxy()).SendWithCache(ctx, Named("new"));
  EXPECT_FALSE(r.Error) << r.Error.text();
  EXPECT_FALSE(r.Queued);
  EXPECT_EQ(r.SentCached, 2);
  std::vector<std::string> sent;
  for (const auto& req : collector->requests()) {
    EXPECT_EQ(req.Header("Authorization"), "Bearer t0ken");
    sent.push_back(model::DecodePayload(req.body)->AgentName);
  }
  EXPECT_EQ(sent, (std::vector<std::string>{"c1", "c2", "new"}));
  EXPECT_FALSE(fs::exists(cache));
  EXPECT_EQ(Count(lab.OpenLog(), "POST " + collector->url() + "/api/v1/agent/metrics "), 3u);
}

TEST_F(ProxyDeliveryTest, FailingProxyKeepsEveryPayloadAndStopsAtTheFirstSend) {
  auto collector = lab.Target([](const RecordedRequest&) { return Reply{.status = 202}; });
  const std::string secret = ProxyLab::kPassword;
  const struct {
    const char* what;
    std::string proxy;
    std::string error;  // after the quoted URL
  } cases[] = {
      {"nothing listens", "http://u:" + secret + "@10.201.0.2:3130",
       "proxy http://10.201.0.2:3130: Failed to connect to 10.201.0.2 port 3130"},
      {"asks for credentials", lab.AuthProxy(),
       "proxy " + lab.AuthProxy() + " requires authentication (status 407)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir);
    Seed({"c1", "c2", "c3"});
    const size_t seen_before = Count(lab.AuthLog(), "POST " + collector->url());
    Agent a = Make(collector->url(), c.proxy);
    for (int delivery = 1; delivery <= 2; ++delivery) {
      SendReport r = a.SendWithCache(ctx, Named("new" + std::to_string(delivery)));
      EXPECT_TRUE(r.Queued);
      EXPECT_FALSE(r.ServerOnline);
      EXPECT_EQ(r.SentCached, 0);
      EXPECT_EQ(r.QueueDepth, 3 + delivery);
      EXPECT_EQ(r.Error.kind(), base::ErrorKind::kNoAnswer);
      EXPECT_EQ(r.Error.text().rfind(
                    "Post \"" + collector->url() + "/api/v1/agent/metrics\": " + c.error, 0),
                0u)
          << r.Error.text();
      EXPECT_EQ(r.Error.text().find(secret), std::string::npos);
    }
    EXPECT_EQ(NamesCached(), (std::vector<std::string>{"c1", "c2", "c3", "new1", "new2"}));
    EXPECT_TRUE(collector->requests().empty());
    // One attempt per delivery: the backlog is not tried record by record.
    if (c.proxy == lab.AuthProxy()) {
      EXPECT_EQ(Count(lab.AuthLog(), "POST " + collector->url()) - seen_before, 2u);
    }
  }
}

}  // namespace
}  // namespace tna::agent

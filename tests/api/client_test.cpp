#include "api/client.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "model/payload_encoder.h"
#include "support/http_server.h"
#include "support/netns.h"
#include "support/token.h"

namespace tna::api {
namespace {

using tna::testing::HttpServer;
using tna::testing::RecordedRequest;
using tna::testing::Reply;
using namespace std::chrono_literals;

using tna::testing::kToken;

model::Payload SamplePayload() {
  model::Payload p;
  p.AgentID = "lab-pc-a638f1c0";
  p.AgentName = "Lab <&> agent";
  p.Hostname = "lab";
  p.OS = "linux";
  p.OSVersion = "amd64";
  p.Timestamp = model::Time::NowUTC();
  p.Results = std::vector<model::Result>{
      {.Type = "ping", .Name = "lo", .Target = "127.0.0.1", .Success = true, .LatencyMS = 0.05}};
  return p;
}

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override { TNA_REQUIRE_ISOLATED_NETWORK(); }
  base::Context ctx = base::Context::Background();
};

TEST_F(ClientTest, PostsThePayloadWithTheBearerToken) {
  HttpServer server;
  Client c = Client::NewClient(server.url() + "//", kToken);
  model::Payload p = SamplePayload();
  ASSERT_FALSE(c.Send(ctx, p));

  auto got = server.requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].target, "/api/v1/agent/metrics");
  EXPECT_EQ(got[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(got[0].Header("Authorization"), "Bearer " + kToken);
  EXPECT_FALSE(got[0].chunked);
  EXPECT_EQ(got[0].Header("Content-Length"), std::to_string(got[0].body.size()));
  EXPECT_EQ(got[0].body, *model::EncodePayload(p));
  EXPECT_NE(got[0].body.back(), '\n');
  EXPECT_NE(got[0].body.find("Lab \\u003c\\u0026\\u003e agent"), std::string::npos);
}

TEST_F(ClientTest, BaseURLPathIsKept) {
  HttpServer server;
  ASSERT_FALSE(Client::NewClient(server.url() + "/collector/", kToken).Send(ctx, SamplePayload()));
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/collector/api/v1/agent/metrics");
}

TEST_F(ClientTest, StatusRule) {
  struct Case {
    int status;
    std::string want;  // "" for success
  };
  const Case cases[] = {{200, ""},
                        {201, ""},
                        {204, ""},
                        {299, ""},
                        {304, "api returned status 304"},
                        {404, "api returned status 404"},
                        {503, "api returned status 503"}};
  for (const auto& c : cases) {
    HttpServer server(
        [&](const RecordedRequest&) { return Reply{.status = c.status, .body = "ignored"}; });
    base::Error err = Client::NewClient(server.url(), kToken).Send(ctx, SamplePayload());
    EXPECT_EQ(err ? err.text() : "", c.want) << c.status;
    // The collector answered: delivery goes on with the next record.
    EXPECT_EQ(err.kind(), base::ErrorKind::kOther) << c.status;
  }
}

TEST_F(ClientTest, NotConfiguredSendsNothing) {
  HttpServer server;
  for (auto [url, token] :
       {std::pair{server.url(), std::string()}, std::pair{std::string(), kToken}}) {
    Client c = Client::NewClient(url, token);
    EXPECT_FALSE(c.Enabled());
    base::Error err = c.Send(ctx, SamplePayload());
    ASSERT_TRUE(err);
    EXPECT_EQ(err.text(), "api client is not configured");
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ClientTest, AnswerBodyIsNeverRead) {
  // The body never finishes: a client that read it would hang until its limit.
  HttpServer server([](const RecordedRequest&) {
    return Reply{.status = 202, .body = std::string(1 << 20, 'x'), .stall_after_body_bytes = 100};
  });
  EXPECT_FALSE(Client::NewClient(server.url(), kToken).Send(ctx, SamplePayload()));
}

TEST_F(ClientTest, CancelGivesTheClientErrorNotAStatus) {
  HttpServer server([](const RecordedRequest&) { return Reply{.never_answer = true}; });
  base::Context stop = ctx.WithCancel();
  std::thread t([&] {
    std::this_thread::sleep_for(100ms);
    stop.Cancel();
  });
  base::Error err = Client::NewClient(server.url(), kToken).Send(stop, SamplePayload());
  t.join();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), "Post \"" + server.url() + "/api/v1/agent/metrics\": context canceled");
  EXPECT_EQ(err.kind(), base::ErrorKind::kCanceled);
}

TEST_F(ClientTest, TheCallersDeadlineKeepsItsKind) {
  HttpServer server([](const RecordedRequest&) { return Reply{.never_answer = true}; });
  base::Error err =
      Client::NewClient(server.url(), kToken).Send(ctx.WithTimeout(200ms), SamplePayload());
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(),
            "Post \"" + server.url() + "/api/v1/agent/metrics\": context deadline exceeded");
  EXPECT_EQ(err.kind(), base::ErrorKind::kDeadlineExceeded);
}

TEST_F(ClientTest, UnencodablePayloadSendsNothing) {
  HttpServer server;
  model::Payload p = SamplePayload();
  (*p.Results)[0].LatencyMS = std::nan("");
  base::Error err = Client::NewClient(server.url(), kToken).Send(ctx, p);
  ASSERT_TRUE(err);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ClientTest, ControlCharactersFailWithoutLeakingSecrets) {
  HttpServer server;
  std::string closed = std::to_string(tna::testing::ClosedPort());
  struct Case {
    std::string url, token;
  };
  const Case cases[] = {
      {server.url(), "s3cr3t\r\nX-Evil: 1"},
      {server.url(), std::string("s3cr3t\0", 7)},
      {server.url() + "/\ns3cr3t", kToken},
      {"http://s3cr3t:s3cr3t@127.0.0.1:" + closed, kToken},
  };
  for (const auto& c : cases) {
    base::Error err = Client::NewClient(c.url, c.token).Send(ctx, SamplePayload());
    ASSERT_TRUE(err);
    EXPECT_EQ(err.text().find("s3cr3t"), std::string::npos) << err.text();
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(ClientTest, UnreachableServerNamesMethodAndEndpoint) {
  std::string base = "http://127.0.0.1:" + std::to_string(tna::testing::ClosedPort());
  base::Error err = Client::NewClient(base, kToken).Send(ctx, SamplePayload());
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text().rfind("Post \"" + base + "/api/v1/agent/metrics\": ", 0), 0u) << err.text();
  EXPECT_EQ(err.kind(), base::ErrorKind::kNoAnswer);
}

}  // namespace
}  // namespace tna::api

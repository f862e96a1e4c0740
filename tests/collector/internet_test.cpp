#include <chrono>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "collector/internet.h"
#include "support/http_server.h"
#include "support/internet_info_print.h"
#include "support/netns.h"

namespace tna::collector {
namespace {

using testing::HttpServer;
using testing::RecordedRequest;
using testing::Reply;

Reply Answer(int status, std::string body) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.headers = {{"Content-Type", "application/json"}};
  return r;
}

TEST(InternetInfoTest, SendsThePlainLookupRequest) {
  TNA_REQUIRE_ISOLATED_NETWORK();
  HttpServer server([](const RecordedRequest&) {
    return Answer(
        200,
        R"({"status":"success","query":"203.0.113.7","isp":"Example ISP","org":"Example Org"})");
  });
  model::InternetInfo got = AskIPInfo(base::Context::Background(), server.url()).info;
  EXPECT_EQ(got, (model::InternetInfo{"203.0.113.7", "Example ISP", "Example Org", ""}));
  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "GET");
  EXPECT_EQ(reqs[0].target, "/json/?fields=status,message,query,isp,org");
  EXPECT_EQ(reqs[0].body, "");
}

TEST(InternetInfoTest, AnswerRules) {
  TNA_REQUIRE_ISOLATED_NETWORK();
  const struct {
    const char* name;
    int status;
    std::string body;
    model::InternetInfo want;
  } cases[] = {
      {"success without isp",
       200,
       R"({"status":"success","query":"198.51.100.1","org":"Org"})",
       {"198.51.100.1", "", "Org", ""}},
      {"server error status with a good body",
       500,
       R"({"status":"success","query":"198.51.100.2","isp":"I","org":"O"})",
       {"198.51.100.2", "I", "O", ""}},
      {"failure with a reason",
       200,
       R"({"status":"fail","message":"private range","query":"10.0.0.1"})",
       {"", "", "", "private range"}},
      {"failure without a reason",
       200,
       R"({"status":"fail","query":"10.0.0.1","isp":"I"})",
       {"", "", "", "public IP lookup failed"}},
      {"status differing in case",
       200,
       R"({"status":"Success","query":"198.51.100.3"})",
       {"", "", "", "public IP lookup failed"}},
      {"null body", 200, "null", {"", "", "", "public IP lookup failed"}},
      {"empty object", 200, "{}", {"", "", "", "public IP lookup failed"}},
      {"null values read as empty",
       200,
       R"({"status":"success","query":"198.51.100.4","isp":null,"org":null})",
       {"198.51.100.4", "", "", ""}},
      // A limit or an overloaded service says so, whatever the body holds.
      {"limited", 429, "Too Many Requests", {"", "", "", "public IP lookup returned status 429"}},
      {"overloaded",
       503,
       "<html>busy</html>",
       {"", "", "", "public IP lookup returned status 503"}},
      {"limited with a failure body",
       429,
       R"({"status":"fail","message":"quota"})",
       {"", "", "", "public IP lookup returned status 429"}},
      {"other keys ignored, first value used",
       200,
       R"({"status":"success","query":"198.51.100.5","as":7,"org":"O"} trailing words)",
       {"198.51.100.5", "", "O", ""}},
  };
  for (const auto& c : cases) {
    HttpServer server([&](const RecordedRequest&) { return Answer(c.status, c.body); });
    EXPECT_EQ(AskIPInfo(base::Context::Background(), server.url()).info, c.want) << c.name;
  }
}

TEST(InternetInfoTest, UndecodableBodiesGiveTheDecoderText) {
  TNA_REQUIRE_ISOLATED_NETWORK();
  const struct {
    const char* name;
    std::string body;
    const char* mentions;
  } cases[] = {
      {"malformed", "{\"status\": ", "parse error"},
      {"empty", "", "parse error"},
      {"html", "<html>busy</html>", "parse error"},
      {"wrong type for a key", R"({"status":"success","query":42})", "\"query\""},
      {"not an object", R"(["success"])", "array"},
  };
  for (const auto& c : cases) {
    HttpServer server([&](const RecordedRequest&) { return Answer(200, c.body); });
    model::InternetInfo got = AskIPInfo(base::Context::Background(), server.url()).info;
    EXPECT_NE(got.Error.find(c.mentions), std::string::npos) << c.name << ": " << got.Error;
    EXPECT_EQ(got.PublicIP, "") << c.name;
  }
}

TEST(InternetInfoTest, RefusedConnectionGivesTheClientError) {
  TNA_REQUIRE_ISOLATED_NETWORK();
  std::string url = "http://127.0.0.1:" + std::to_string(testing::ClosedPort());
  model::InternetInfo got = AskIPInfo(base::Context::Background(), url).info;
  EXPECT_NE(got.Error.find("127.0.0.1"), std::string::npos) << got.Error;
  EXPECT_EQ(got.PublicIP, "");
}

TEST(InternetInfoTest, SilentServerRunsIntoTheLimit) {
  TNA_REQUIRE_ISOLATED_NETWORK();
  HttpServer server([](const RecordedRequest&) {
    Reply r;
    r.never_answer = true;
    return r;
  });
  model::InternetInfo got = AskIPInfo(base::Context::Background(), server.url()).info;
  EXPECT_NE(got.Error.find("deadline exceeded"), std::string::npos) << got.Error;
  EXPECT_EQ(got.PublicIP, "");
}

TEST(InternetInfoTest, StalledBodyRunsIntoTheLimit) {
  TNA_REQUIRE_ISOLATED_NETWORK();
  HttpServer server([](const RecordedRequest&) {
    Reply r = Answer(200, R"({"status":"success","query":"198.51.100.9"})");
    r.stall_after_body_bytes = 10;
    return r;
  });
  model::InternetInfo got = AskIPInfo(base::Context::Background(), server.url()).info;
  EXPECT_NE(got.Error.find("deadline exceeded"), std::string::npos) << got.Error;
  EXPECT_EQ(got.PublicIP, "");
}

TEST(InternetInfoTest, StopDuringTheLookupEndsIt) {
  TNA_REQUIRE_ISOLATED_NETWORK();
  HttpServer server([](const RecordedRequest&) {
    Reply r;
    r.never_answer = true;
    return r;
  });
  base::Context stop = base::Context::Background().WithCancel();
  std::thread canceller([&] {
    while (server.requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop.Cancel();
  });
  model::InternetInfo got = AskIPInfo(stop, server.url()).info;
  canceller.join();
  EXPECT_NE(got.Error.find("context canceled"), std::string::npos) << got.Error;
  EXPECT_EQ(got.PublicIP, "");
}

}  // namespace
}  // namespace tna::collector

// GET /api/history against a fixture database of 30 days: the resolution of each range, the
// figures of the points, failures, verdict spans, filters, and the answers to bad requests.
#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "dashboard/routes.h"
#include "fixture.h"
#include "history/query.h"
#include "history/store.h"
#include "support/files.h"

namespace tna::history {
namespace {

using namespace testing;
using nlohmann::json;

constexpr int64_t kEnd = 1717156800;  // 2024-05-31T12:00:00Z, "now" for every request
constexpr int64_t kSpike = kEnd - 5 * kDay;
constexpr int64_t kOutageFrom = kEnd - 3 * kHour + 120, kOutageTo = kEnd - 3 * kHour + 840;
const std::string kSiteTarget = "https://site.example/a?b=c";

// 28 days at one collection per 5 minutes, then 2 days at one a minute (the interval was
// changed), four targets. A 500 ms answer of the gateway five days ago; the site failing for
// twelve minutes three hours ago, with the diagnosis blaming the link meanwhile.
class HistoryApiTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new tna::testing::ScratchDir("tna-history-api");
    settings_ = new Settings{.path = dir_->File("history.db")};
    auto write = [](int64_t from, int64_t to, int64_t step) {
      Settings s = *settings_;
      s.interval_seconds = step;
      auto store = Store::Open(s);
      ASSERT_TRUE(store) << store.error().text();
      for (int64_t t = from; t < to; t += step) {
        const bool out = t >= kOutageFrom && t <= kOutageTo;
        ResultFigures site{.type = "http", .name = "site", .target = kSiteTarget, .success = !out};
        if (!out) site.values[kTotalTime] = ToStored(kTotalTime, 150);
        ResultFigures dns{.type = "dns", .name = "dns", .target = "site.example", .success = true};
        dns.values[kResponseTime] = ToStored(kResponseTime, 4);
        ASSERT_FALSE(store->Write(
            At(t, {Ping("gw", t == kSpike ? 500 : 10), Ping("cloud", 20, out ? 50 : 0), site, dns},
               out ? "link" : "ok")));
      }
    };
    write(kEnd - 30 * kDay, kEnd - 2 * kDay, 300);
    write(kEnd - 2 * kDay, kEnd + 1, 60);
  }
  static void TearDownTestSuite() {
    delete dir_;
    delete settings_;
  }

  static json Get(const std::string& query) {
    auto req = ParseQuery(query);
    EXPECT_TRUE(req) << req.error().text();
    if (!req) return {};
    auto answer = AnswerFromFile(*settings_, *req, kEnd);
    EXPECT_TRUE(answer) << answer.error().text();
    return answer ? json::parse(*answer) : json();
  }
  static const json& Find(const json& answer, const std::string& type, const std::string& name) {
    for (const json& s : answer["series"])
      if (s["type"] == type && s["name"] == name) return s;
    static const json none;
    ADD_FAILURE() << "no series " << type << " " << name;
    return none;
  }
  static std::string Range(int64_t from, int64_t to) {
    return "from=" + std::to_string(from) + "&to=" + std::to_string(to);
  }

  static tna::testing::ScratchDir* dir_;
  static Settings* settings_;
};
tna::testing::ScratchDir* HistoryApiTest::dir_;
Settings* HistoryApiTest::settings_;

TEST_F(HistoryApiTest, EachRangeGetsARoundStepUnderAThousandPoints) {
  struct Case {
    const char* name;
    int64_t span, step;
    size_t points_min, points_max;
  } cases[] = {
      {"1 h", kHour, 0, 61, 61},  // one point per collection
      {"24 h", kDay, 300, 288, 289},
      {"7 d", 7 * kDay, 900, 672, 673},
      {"30 d", 30 * kDay, 3600, 720, 721},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    json a = Get(Range(kEnd - c.span, kEnd));
    EXPECT_EQ(a["from"], kEnd - c.span);
    EXPECT_EQ(a["to"], kEnd);
    EXPECT_EQ(a["step_seconds"], c.step);
    ASSERT_EQ(a["series"].size(), 4u);
    for (const json& s : a["series"]) {
      const size_t n = s["t"].size();
      EXPECT_GE(n, c.points_min) << s["name"];
      EXPECT_LE(n, c.points_max) << s["name"];
      for (auto it = s.begin(); it != s.end(); ++it)
        if (it.value().is_array()) EXPECT_EQ(it.value().size(), n) << it.key();
      EXPECT_TRUE(std::is_sorted(s["t"].begin(), s["t"].end()));
      if (c.step) EXPECT_EQ(s["t"][0].get<int64_t>() % c.step, 0);
    }
  }
}

TEST_F(HistoryApiTest, PointsCarryTheResultsMemberNamesAndTheirSpread) {
  json week = Get(Range(kEnd - 7 * kDay, kEnd));
  const json& gw = Find(week, "ping", "gw");
  EXPECT_EQ(gw["target"], "gw.example");
  // Ping series have latency and loss, never a web figure.
  for (const char* key : {"latency_ms", "latency_ms_min", "latency_ms_max", "latency_ms_p95",
                          "packet_loss", "packet_loss_max"})
    EXPECT_TRUE(gw.contains(key)) << key;
  EXPECT_FALSE(gw.contains("total_time_ms"));
  const auto& t = gw["t"];
  const size_t at = std::find(t.begin(), t.end(), kSpike / 900 * 900) - t.begin();
  ASSERT_LT(at, t.size());
  EXPECT_EQ(gw["latency_ms_max"][at], 500);
  EXPECT_EQ(gw["latency_ms_min"][at], 10);
  EXPECT_EQ(gw["latency_ms"][at], 173.333);  // (500 + 10 + 10) / 3
  EXPECT_EQ(gw["latency_ms_max"][at + 1], 10);
  EXPECT_EQ(Find(week, "http", "site")["total_time_ms_p95"][0], 150);
  EXPECT_EQ(Find(week, "dns", "dns")["response_time_ms"][0], 4);

  // Raw points: one value per collection.
  json hour = Get(Range(kEnd - kHour, kEnd));
  EXPECT_FALSE(Find(hour, "ping", "gw").contains("latency_ms_max"));
  EXPECT_EQ(Find(hour, "ping", "gw")["latency_ms"][0], 10);
}

TEST_F(HistoryApiTest, FailedCollectionsLowerTheSuccessRatioAndGapTheFigures) {
  json day = Get(Range(kEnd - kDay, kEnd));
  const json& site = Find(day, "http", "site");
  for (size_t i = 0; i < site["t"].size(); ++i) {
    const int64_t t = site["t"][i];
    const double ratio = site["success_ratio"][i];
    const bool overlaps = t + 300 > kOutageFrom && t <= kOutageTo;
    if (!overlaps) {
      EXPECT_EQ(ratio, 1) << t;
      continue;
    }
    EXPECT_LT(ratio, 1) << t;
    // A bucket that failed throughout has no time.
    if (ratio == 0) EXPECT_TRUE(site["total_time_ms"][i].is_null()) << t;
  }
  // Raw: the failed collections themselves.
  json raw = Get(Range(kOutageFrom - 60, kOutageTo + 60));
  const json& r = Find(raw, "http", "site");
  EXPECT_EQ(r["success_ratio"], json::parse("[1,0,0,0,0,0,0,0,0,0,0,0,0,0,1]"));
  EXPECT_TRUE(r["total_time_ms"][1].is_null());
  EXPECT_EQ(Find(raw, "ping", "cloud")["packet_loss"][1], 50);
}

TEST_F(HistoryApiTest, VerdictsComeAsSpans) {
  json a = Get(Range(kEnd - kDay, kEnd));
  std::vector<json> problems;
  for (const json& v : a["verdicts"])
    if (v["layer"] != "ok") problems.push_back(v);
  ASSERT_EQ(problems.size(), 1u) << a["verdicts"];
  EXPECT_EQ(problems[0], json({{"from", kOutageFrom}, {"to", kOutageTo}, {"layer", "link"}}));
  // Only spans that touch the range.
  json before = Get(Range(kEnd - 40 * kDay, kEnd - 35 * kDay));
  EXPECT_EQ(before["verdicts"], json::array());
  EXPECT_EQ(before["series"], json::array());
}

TEST_F(HistoryApiTest, FiltersPickSeries) {
  struct Case {
    std::string query;
    std::vector<std::string> names;
  } cases[] = {
      {"&type=ping", {"cloud", "gw"}},
      {"&name=gw", {"gw"}},
      {"&type=http&target=https%3A%2F%2Fsite.example%2Fa%3Fb%3Dc", {"site"}},
      {"&target=site.example", {"dns"}},
      {"&type=tcp", {}},
  };
  for (const Case& c : cases) {
    json a = Get(Range(kEnd - kDay, kEnd) + c.query);
    std::vector<std::string> names;
    for (const json& s : a["series"]) names.push_back(s["name"]);
    EXPECT_EQ(names, c.names) << c.query;
  }
}

TEST(HistoryQueryTest, BadRequestsSayWhatIsWrong) {
  struct Case {
    const char* query;
    const char* error;
  } cases[] = {
      {"", "from and to are required, in Unix seconds"},
      {"from=10", "from and to are required, in Unix seconds"},
      {"from=20&to=10", "from must be before to"},
      {"from=10&to=10", "from must be before to"},
      {"from=abc&to=10", "from must be a time in whole Unix seconds, from 0 to 253402300799"},
      {"from=-5&to=10", "from must be a time in whole Unix seconds, from 0 to 253402300799"},
      {"from=1.5&to=10", "from must be a time in whole Unix seconds, from 0 to 253402300799"},
      {"from=0&to=99999999999999999999",
       "to must be a time in whole Unix seconds, from 0 to 253402300799"},
      {"from=0&to=10&name=%zz", "name has a bad percent escape"},
      {"from=0&to=10&target=abc%4", "target has a bad percent escape"},
  };
  for (const Case& c : cases) {
    auto r = ParseQuery(c.query);
    ASSERT_FALSE(r) << c.query;
    EXPECT_EQ(r.error().text(), c.error) << c.query;
  }
  auto ok = ParseQuery("to=20&from=10&name=a+b%2Fc&other=x");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->name, "a b/c");
}

TEST_F(HistoryApiTest, TheDashboardAnswersUnderItsHostRule) {
  dashboard::SnapshotStore snapshots;
  namespace http = boost::beast::http;
  const std::string good = "/api/history?" + Range(kEnd - kHour, kEnd);
  struct Case {
    http::verb method;
    std::string target, host;
    const Settings* history;
    unsigned status;
    std::string body_has;
  } cases[] = {
      {http::verb::get, good, "127.0.0.1:9090", settings_, 200, "\"step_seconds\":"},
      {http::verb::head, good, "localhost", settings_, 200, "\"series\":"},
      {http::verb::get, "/api/history?from=9&to=1", "", settings_, 400,
       "{\"error\":\"from must be before to\"}"},
      {http::verb::get, "/api/history", "", settings_, 400, "required"},
      {http::verb::get, good, "evil.example", settings_, 403, "Forbidden"},
      {http::verb::post, good, "", settings_, 405, "Method Not Allowed"},
      {http::verb::get, good, "", nullptr, 404, "history is off"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target + " " + c.host);
    dashboard::Request req{.method = c.method, .target = c.target, .host = c.host};
    dashboard::Response r = dashboard::Route(req, snapshots, true, c.history);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(std::string(r.body).find(c.body_has), std::string::npos) << r.body;
    if (c.status == 200 || c.status == 400) EXPECT_EQ(r.contentType, "application/json");
  }
}

TEST(HistoryQueryTest, AMissingDatabaseIsAnEmptyHistory) {
  Settings s{.path = (std::filesystem::temp_directory_path() / "tna-no-such-history.db").string()};
  auto a = AnswerFromFile(s, {.from = 0, .to = 3600}, 3600);
  ASSERT_TRUE(a) << a.error().text();
  EXPECT_EQ(*a, "{\"from\":0,\"to\":3600,\"step_seconds\":0,\"series\":[],\"verdicts\":[]}");
  EXPECT_FALSE(std::filesystem::exists(s.path));
}

}  // namespace
}  // namespace tna::history

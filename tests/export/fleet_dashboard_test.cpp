// The fleet's Grafana dashboard and recording rules (packaging/monitoring) against a real
// Prometheus holding agent data: the agent program scraped (delivering to a collector that
// refuses, so its cache grows) and, by remote write in the agent's own encoding, the series of
// a full collection for a few more agents. Every panel's query runs; one whose series the
// agent in this tree exports must return data.
#include <gtest/gtest.h>
#include <yaml-cpp/yaml.h>

#include <map>
#include <regex>
#include <set>

#include "export/compress.h"
#include "export/series.h"
#include "export/write_request.h"
#include "platform/fs/fs.h"
#include "prometheus_server.h"
#include "support/netns.h"
#include "support/payloads.h"
#include "support/token.h"
#include "support/wait.h"

namespace tna::export_ {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::kPatience;
using testing::kPoll;
using testing::Prometheus;
using tna::testing::Eventually;
using tna::testing::HttpServer;
using tna::testing::Program;
using namespace std::chrono_literals;

const std::string kMonitoring = TNA_SOURCE_DIR "/packaging/monitoring";
using tna::testing::kToken;

std::string ReadSource(const std::string& path) {
  auto text = platform::ReadFile(path);
  EXPECT_TRUE(text) << text.error().text();
  return text.value_or("");
}

// The metric names a PromQL expression reads: raw ones (tna_...) and recorded ones (with ':').
std::set<std::string> MetricNames(const std::string& expr) {
  static const std::regex name(R"(([a-z_]+:)*tna_[a-z0-9_]+(:[a-z0-9_]+)*)");
  std::set<std::string> out;
  for (auto it = std::sregex_iterator(expr.begin(), expr.end(), name); it != std::sregex_iterator();
       ++it)
    out.insert(it->str());
  return out;
}

// The raw series an expression needs, with recorded names replaced by what they record.
std::set<std::string> RawNames(const std::string& expr,
                               const std::map<std::string, std::string>& recorded) {
  std::set<std::string> out;
  for (const auto& n : MetricNames(expr)) {
    auto r = recorded.find(n);
    if (r == recorded.end()) {
      out.insert(n);
      continue;
    }
    auto inner = RawNames(r->second, recorded);
    out.insert(inner.begin(), inner.end());
  }
  return out;
}

// Grafana's variables as the dashboard's defaults fill them: every agent, a rate window.
std::string Expand(std::string expr) {
  for (auto [from, to] :
       {std::pair<std::string, std::string>{"$agent_id", ".*"}, {"$__rate_interval", "1m"}}) {
    for (size_t at; (at = expr.find(from)) != std::string::npos;) expr.replace(at, from.size(), to);
  }
  return expr;
}

// Pushes a collection's series as the agent's remote write does.
bool Push(const Prometheus& prometheus, const SeriesSet& set) {
  net::HttpRequest req;
  req.method = "POST";
  req.url = prometheus.url() + "/api/v1/write";
  req.headers = {{"Content-Encoding", "snappy"},
                 {"Content-Type", "application/x-protobuf"},
                 {"X-Prometheus-Remote-Write-Version", "0.1.0"}};
  req.body = SnappyCompress(EncodeWriteRequest(set));
  req.has_body = true;
  req.timeout = 10s;
  req.body_mode = net::BodyMode::kCollect;
  req.body_limit = 1 << 16;
  net::HttpResult r = net::HttpDo(base::Context::Background(), req);
  EXPECT_FALSE(r.error) << r.error.text();
  EXPECT_EQ(r.status / 100, 2) << r.body;
  return !r.error && r.status / 100 == 2;
}

TEST(FleetDashboard, EveryPanelQueryRunsAndTheExportedSeriesHaveData) {
  TNA_REQUIRE_ISOLATED_NETWORK();
  if (access(testing::kPrometheus.c_str(), X_OK) != 0)
    GTEST_SKIP() << testing::kPrometheus << " is not installed";
  Prometheus prometheus({kMonitoring + "/tna.rules.yml"});
  ASSERT_TRUE(prometheus.Start()) << prometheus.Log();

  // The families this tree's agent exports.
  std::set<std::string> exported;
  const std::string series_source = ReadSource(TNA_SOURCE_DIR "/src/export/series.cpp");
  static const std::regex family("\"(tna_[a-z0-9_]+)\"");
  for (auto it = std::sregex_iterator(series_source.begin(), series_source.end(), family);
       it != std::sregex_iterator(); ++it)
    exported.insert((*it)[1]);
  ASSERT_TRUE(exported.contains("tna_collection_timestamp_seconds"));

  std::map<std::string, std::string> recorded;
  for (const auto& group : YAML::LoadFile(kMonitoring + "/tna.rules.yml")["groups"])
    for (const auto& rule : group["rules"])
      if (rule["record"])
        recorded[rule["record"].as<std::string>()] = rule["expr"].as<std::string>();

  // The agent program, scraped: loopback probes, a download, a collector that refuses.
  HttpServer collector([](const tna::testing::RecordedRequest&) {
    tna::testing::Reply r;
    r.status = 503;
    return r;
  });
  HttpServer download([](const tna::testing::RecordedRequest&) {
    tna::testing::Reply r;
    r.body.assign(4 << 20, 'x');
    return r;
  });
  const fs::path dir =
      fs::path(::testing::TempDir()) / ("fleet-dashboard-" + std::to_string(getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string addr = "127.0.0.1:" + std::to_string(prometheus.agent_port());
  std::ofstream(dir / "config.yaml")
      << "agent:\n  id: scraped-agent\n  name: Scraped\n  interval_seconds: 2\n"
         "server:\n  url: "
      << collector.url() << "\n  token: " << kToken
      << "\ntargets:\n"
         "  ping:\n    - {name: Loopback, host: 127.0.0.1}\n"
         "  dns:\n    - {name: Local, host: localhost}\n"
         "  http:\n    - {name: Self, url: 'http://"
      << addr
      << "/api/snapshot'}\n"
         "  speed:\n    - {name: Download, kind: internal, url: '"
      << download.url() << "/file', max_bytes: 4194304}\n";
  Program agent({TNA_BINARY, "-local-dashboard", "-send", "-dashboard-addr", addr}, dir.string());

  // A few more agents by remote write: a full collection each, stamped now.
  model::Payload full = tna::testing::FullPayload();
  auto push_fleet = [&] {
    const std::pair<const char*, const char*> fleet[] = {
        {"fleet-a", "local"}, {"fleet-b", "provider"}, {"fleet-c", "ok"}};
    for (const auto& [id, layer] : fleet) {
      model::Payload p = full;
      p.AgentID = id;
      p.Diagnosis = tna::testing::FullDiagnosis(layer);
      p.Timestamp = model::Time::NowUTC();
      Figures figures;
      figures.delivery = DeliveryFigures{.queue_depth = 3, .payloads_sent = 1, .failures = 2};
      if (!Push(prometheus, BuildSeries(p, figures))) return false;
    }
    return true;
  };
  ASSERT_TRUE(push_fleet());

  json dashboard = json::parse(ReadSource(kMonitoring + "/tna-fleet.dashboard.json"));
  struct Query {
    std::string panel, expr;
    bool required;  // every raw series it reads is one the agent exports
  };
  std::vector<Query> queries;
  for (const auto& panel : dashboard["panels"]) {
    if (panel["type"] == "row") continue;
    ASSERT_TRUE(panel.contains("targets") && !panel["targets"].empty()) << panel["title"];
    for (const auto& target : panel["targets"]) {
      const std::string expr = Expand(target["expr"].get<std::string>());
      auto raw = RawNames(expr, recorded);
      EXPECT_FALSE(raw.empty()) << panel["title"] << ": reads no tna series: " << expr;
      bool required = std::all_of(raw.begin(), raw.end(),
                                  [&](const std::string& n) { return exported.contains(n); });
      queries.push_back({panel["title"].get<std::string>(), expr, required});
    }
  }
  ASSERT_FALSE(queries.empty());

  // Every query is valid PromQL to this Prometheus, data or not.
  for (const auto& q : queries)
    EXPECT_TRUE(prometheus.Query(q.expr).is_array()) << q.panel << ": " << q.expr;

  // Data for each query of exported series once the agent has delivered (and failed) a few
  // times and the rules have run; the remote-written agents are pushed again meanwhile, so
  // they stay fresh.
  std::set<std::string> waiting;
  for (const auto& q : queries)
    if (q.required) waiting.insert(q.expr);
  Eventually(
      [&] {
        push_fleet();
        for (auto it = waiting.begin(); it != waiting.end();) {
          json r = prometheus.Query(*it);
          it = r.is_array() && !r.empty() ? waiting.erase(it) : std::next(it);
        }
        return waiting.empty();
      },
      120s, kPoll);
  for (const auto& q : queries)
    if (waiting.contains(q.expr)) ADD_FAILURE() << q.panel << ": no data for " << q.expr;
  // The scraped agent is among the panels' agents, with the payloads its collector refused.
  EXPECT_TRUE(Eventually(
      [&] {
        json r = prometheus.Query(
            "agent_id:tna_seconds_since_last_collection{agent_id=\"scraped-agent\"} < 60 and on () "
            "tna_delivery_queue_depth{agent_id=\"scraped-agent\"} > 0");
        return r.is_array() && !r.empty();
      },
      kPatience, kPoll))
      << agent.ErrSoFar();

  std::set<std::string> not_yet;
  for (const auto& q : queries)
    if (!q.required) not_yet.insert(q.panel);
  std::string list;
  for (const auto& p : not_yet) list += (list.empty() ? "" : ", ") + p;
  ::testing::Test::RecordProperty("panels_without_exported_series", list);
  std::cout << "panels whose series this agent does not export yet: " << list << "\n";

  agent.Signal(SIGTERM);
  agent.Wait(30s);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace tna::export_

// The agent program against a real Prometheus (Debian's), both inside the test's loopback-only
// network namespace: Prometheus scrapes the dashboard's /metrics, and receives remote write.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "export/series.h"
#include "model/payload.h"
#include "model/payload_decoder.h"
#include "net/http_client.h"
#include "support/http_server.h"
#include "support/netns.h"
#include "prometheus_server.h"
#include "support/gtest/test_name.h"
#include "support/subprocess.h"
#include "support/token.h"
#include "support/wait.h"

namespace tna::export_ {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizedHeap = true;
#else
constexpr bool kSanitizedHeap = false;
#endif

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::Get;
using testing::kPatience;
using testing::kPoll;
using testing::kPrometheus;
using testing::Prometheus;
using tna::testing::Eventually;
using tna::testing::HttpServer;
using tna::testing::Program;
using namespace std::chrono_literals;

using tna::testing::kToken;

int64_t UnixMilliseconds(const model::Time& t) {
  return (t.seconds - model::Time::kUnixToInternal) * 1000 + t.nanos / 1'000'000;
}

int64_t VmRSSKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.starts_with("VmRSS:")) return std::stoll(line.substr(6));
  return -1;
}

class PrometheusTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!tna::testing::InLoopbackOnlyNetwork() || access(kPrometheus.c_str(), X_OK) != 0) return;
    prometheus_ = new Prometheus;
    started_ = prometheus_->Start();
  }
  static void TearDownTestSuite() {
    delete prometheus_;
    prometheus_ = nullptr;
  }

  void SetUp() override {
    TNA_REQUIRE_ISOLATED_NETWORK();
    if (!prometheus_) GTEST_SKIP() << kPrometheus << " is not installed";
    ASSERT_TRUE(started_) << prometheus_->Log();
    dir = tna::testing::FreshTestPath("prometheus-agent");
    fs::create_directories(dir);
  }
  void TearDown() override {
    if (agent) {
      agent->Signal(SIGTERM);
      agent->Wait(30s);
    }
    fs::remove_all(dir);
  }

  void StartAgent(const std::string& yaml, std::vector<std::string> args) {
    std::ofstream(dir / "config.yaml") << yaml;
    args.insert(args.begin(), TNA_BINARY);
    agent = std::make_unique<Program>(args, dir.string());
  }

  static Prometheus* prometheus_;
  static bool started_;
  fs::path dir;
  std::unique_ptr<Program> agent;
};

Prometheus* PrometheusTest::prometheus_ = nullptr;
bool PrometheusTest::started_ = false;

// A series as "name{label=value,...}" with its labels sorted, Prometheus's own labels left out.
std::string SeriesKey(const json& metric) {
  std::map<std::string, std::string> labels;
  for (const auto& [k, v] : metric.items())
    if (k != "__name__" && k != "job" && k != "instance") labels[k] = v.get<std::string>();
  std::string key = metric["__name__"].get<std::string>() + "{";
  for (const auto& [k, v] : labels) key += k + "=" + v + ",";
  return key + "}";
}

// The scrape of /metrics, read back through the query API, holds exactly the series of the
// collection the snapshot shows, with the same values.
TEST_F(PrometheusTest, ScrapedValuesAreTheSnapshots) {
  const std::string addr = "127.0.0.1:" + std::to_string(prometheus_->agent_port());
  StartAgent(
      "agent:\n  id: scrape-agent\n  name: Scrape \"test\"\n  interval_seconds: 3600\n"
      "targets:\n"
      "  ping:\n    - {name: Loopback, host: 127.0.0.1}\n"
      "  http:\n    - {name: Self, url: 'http://" +
          addr +
          "/api/snapshot'}\n"
          "  tcp:\n    - {name: Closed, host: 127.0.0.1, port: " +
          std::to_string(tna::testing::ClosedPort()) + "}\n",
      {"-local-dashboard", "-dashboard-addr", addr});

  json snapshot;
  ASSERT_TRUE(Eventually(
      [&] {
        std::string body = Get("http://" + addr + "/api/snapshot");
        if (body.empty()) return false;
        snapshot = json::parse(body);
        return snapshot["collection"] == 1;
      },
      kPatience, kPoll))
      << agent->ErrSoFar();
  auto payload = model::DecodePayload(snapshot["payload"].dump());
  ASSERT_TRUE(payload) << payload.error().text();

  // Scraped once the build info shows up; every later scrape reads the same collection.
  json result;
  ASSERT_TRUE(Eventually(
      [&] {
        result = prometheus_->Query("{job=\"tna\",__name__=~\"tna_.*\"}");
        return result.is_array() && !result.empty();
      },
      kPatience, kPoll))
      << prometheus_->Log();

  std::map<std::string, double> scraped;
  for (const auto& r : result)
    scraped[SeriesKey(r["metric"])] = std::stod(r["value"][1].get<std::string>());
  std::map<std::string, double> want;
  for (const Series& s : BuildSeries(*payload, {}).series) {
    std::string key = std::string(s.family->name) + "{";
    for (const Label& l : s.labels) key += std::string(l.name) + "=" + l.value + ",";
    want[key + "}"] = s.value;
  }
  EXPECT_EQ(scraped, want);

  // A few figures straight from the snapshot's JSON, whatever the series builder does.
  const json& results = snapshot["payload"]["results"];
  const std::string ping = "{agent_id=scrape-agent,name=Loopback,target=127.0.0.1,type=ping,}";
  EXPECT_EQ(scraped["tna_probe_success" + ping], 1);
  EXPECT_EQ(scraped["tna_probe_latency_seconds" + ping],
            results[0]["latency_ms"].get<double>() / 1000);
  EXPECT_EQ(scraped["tna_probe_packet_loss_ratio" + ping], 0);
  EXPECT_EQ(scraped["tna_probe_http_status_code{agent_id=scrape-agent,name=Self,target=http://" +
                    addr + "/api/snapshot,type=http,}"],
            200);
  EXPECT_EQ(scraped["tna_host_memory_physical_bytes{agent_id=scrape-agent,}"],
            snapshot["payload"]["system"]["memory"]["physical_bytes"].get<double>());
  EXPECT_EQ(scraped["tna_host_info{agent_id=scrape-agent,agent_name=Scrape \"test\",hostname=" +
                    snapshot["payload"]["hostname"].get<std::string>() + ",}"],
            1);
  EXPECT_NEAR(scraped["tna_collection_timestamp_seconds{agent_id=scrape-agent,}"],
              UnixMilliseconds(payload->Timestamp) / 1000.0, 0.001);
  EXPECT_EQ(prometheus_->Query("up{job=\"tna\"}")[0]["value"][1], "1");
}

// Remote write in loop mode: every collection arrives with its own time stamp; with
// Prometheus away for a few collections the buffered ones arrive once it is back, none twice,
// and the agent's memory does not grow with the outage.
TEST_F(PrometheusTest, RemoteWriteKeepsCollectionTimesThroughARestart) {
  HttpServer collector;
  StartAgent(
      "agent:\n  id: push-agent\n  name: Push\n  interval_seconds: 1\n"
      "server:\n  url: " +
          collector.url() + "\n  token: " + kToken +
          "\n"
          "targets:\n  tcp:\n    - {name: Closed, host: 127.0.0.1, port: " +
          std::to_string(tna::testing::ClosedPort()) +
          "}\n"
          "export:\n  remote_write:\n    url: " +
          prometheus_->url() +
          "/api/v1/write\n"
          "    bearer_token: not-checked-by-prometheus\n",
      {});

  // The collection times the collector got, in order.
  const auto collected = [&] {
    std::vector<int64_t> out;
    for (const auto& r : collector.requests()) {
      auto p = model::DecodePayload(r.body);
      EXPECT_TRUE(p);
      if (p) out.push_back(UnixMilliseconds(p->Timestamp));
    }
    return out;
  };
  // The raw samples of the collection-time series Prometheus holds: time stamp -> value.
  const auto stored = [&] {
    std::map<int64_t, double> out;
    json r = prometheus_->Query("tna_collection_timestamp_seconds{agent_id=\"push-agent\"}[1h]");
    if (!r.is_array() || r.empty()) return out;
    EXPECT_EQ(r.size(), 1u) << r.dump();
    EXPECT_FALSE(r[0]["metric"].contains("job")) << "scraped rather than pushed";
    for (const auto& v : r[0]["values"])
      out[std::llround(v[0].get<double>() * 1000)] = std::stod(v[1].get<std::string>());
    return out;
  };
  // Every collection of `times` is stored at its own time, with its own time as the value.
  const auto all_stored = [&](const std::vector<int64_t>& times) {
    auto got = stored();
    for (int64_t t : times) {
      auto it = got.find(t);
      // The value has the nanoseconds the time stamp's milliseconds were cut from.
      if (it == got.end() || it->second * 1000 - t < -0.001 || it->second * 1000 - t >= 1)
        return false;
    }
    return true;
  };

  ASSERT_TRUE(Eventually([&] { return collected().size() >= 3; }, kPatience, kPoll))
      << agent->ErrSoFar();
  std::vector<int64_t> before = collected();
  ASSERT_TRUE(Eventually([&] { return all_stored(before); }, kPatience, kPoll))
      << agent->ErrSoFar() << prometheus_->Log();
  const int64_t rss_before = VmRSSKiB(agent->pid());

  prometheus_->Stop();
  const size_t at_stop = collected().size();
  ASSERT_TRUE(Eventually([&] { return collected().size() >= at_stop + 4; }, kPatience, kPoll));
  ASSERT_TRUE(prometheus_->Start()) << prometheus_->Log();
  std::vector<int64_t> outage = collected();
  ASSERT_TRUE(Eventually([&] { return all_stored(outage); }, kPatience, kPoll))
      << agent->ErrSoFar() << prometheus_->Log();
  EXPECT_NE(agent->ErrSoFar().find("remote write: Post \"" + prometheus_->url()), std::string::npos)
      << agent->ErrSoFar();

  // Each collection once: the stored samples are exactly the collections, none in between.
  std::map<int64_t, double> got = stored();
  std::set<int64_t> want(outage.begin(), outage.end());
  for (const auto& [t, v] : got) EXPECT_TRUE(want.count(t) || t > outage.back()) << t;
  EXPECT_EQ(prometheus_->Log().find("duplicate sample"), std::string::npos) << prometheus_->Log();
  EXPECT_EQ(prometheus_->Log().find("Out of order sample"), std::string::npos)
      << prometheus_->Log();
  EXPECT_EQ(agent->ErrSoFar().find("remote write refused"), std::string::npos) << agent->ErrSoFar();

  // The agent's own figures, pushed too: nothing dropped, nothing left waiting.
  ASSERT_TRUE(Eventually(
      [&] {
        json r = prometheus_->Query("tna_remote_write_pending_samples{agent_id=\"push-agent\"}");
        return r.is_array() && !r.empty() && r[0]["value"][1] == "0";
      },
      kPatience, kPoll));
  json dropped =
      prometheus_->Query("max(tna_remote_write_samples_dropped_total{agent_id=\"push-agent\"})");
  ASSERT_FALSE(dropped.empty());
  EXPECT_EQ(dropped[0]["value"][1], "0");
  json failures = prometheus_->Query("tna_remote_write_failures_total{agent_id=\"push-agent\"}");
  ASSERT_FALSE(failures.empty());
  EXPECT_GE(std::stod(failures[0]["value"][1].get<std::string>()), 3);

  // Flat: the outage's buffer is gone again (a page or two of allocator slack allowed). Under
  // AddressSanitizer freed memory waits in its quarantine, so resident memory tells nothing.
  const int64_t rss_after = VmRSSKiB(agent->pid());
  if (!kSanitizedHeap) {
    EXPECT_LE(rss_after, rss_before + 256)
        << rss_before << " KiB before, " << rss_after << " KiB after";
  }
}

}  // namespace
}  // namespace tna::export_

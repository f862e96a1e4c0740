// The Windows agent's Prometheus exports under Wine: remote write pushes through the Windows
// build's transport to a receiver in this process (read back with snappy and the protobuf
// library natively), and /metrics from its dashboard.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/http_server.h"
#include "support/netns.h"
#include "support/subprocess.h"
#include "wine.h"
#include "wine_fixture.h"
#include "write_request_decoder.h"

namespace tna::testing::wine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

// The Windows agent under Wine starts slowly: waits are longer than the kit's default.
constexpr std::chrono::seconds kPatience{120};

int64_t UnixMilliseconds(const std::string& rfc3339) {
  // "2024-05-01T12:00:03.12Z": whole seconds through timegm, then the fraction's milliseconds.
  std::tm tm{};
  strptime(rfc3339.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
  int64_t ms = static_cast<int64_t>(timegm(&tm)) * 1000;
  if (auto dot = rfc3339.find('.'); dot != std::string::npos) {
    std::string frac = rfc3339.substr(dot + 1, rfc3339.size() - dot - 2) + "000";
    ms += std::stoll(frac.substr(0, 3));
  }
  return ms;
}

TEST(WineExportTest, RemoteWriteAndMetricsFromTheWindowsAgent) {
  TNA_REQUIRE_ISOLATED_NETWORK();
  ASSERT_TRUE(Built(kAgent));

  // The first push fails, so the second carries it again first.
  std::mutex mu;
  int answered = 0;
  HttpServer receiver([&](const RecordedRequest&) {
    std::lock_guard lock(mu);
    return Reply{.status = answered++ == 0 ? 503 : 204};
  });
  Prefix prefix(SafeTestName());
  ASSERT_EQ(prefix.error(), "");
  const uint16_t port = FreePort();
  std::ofstream(prefix.path() + "/drive_c/agent.yaml")
      << "agent:\n  id: wine-export\n  name: Wine Export\n  interval_seconds: 2\n"
         "targets:\n  tcp:\n    - {name: Closed, host: 127.0.0.1, port: "
      << ClosedPort() << "}\n"
      << "export:\n  remote_write:\n    url: " << receiver.url() << "/api/v1/write\n"
      << "    basic_auth: {username: fleet, password: pw}\n";
  auto agent = prefix.Start({kAgent, "--config", "agent.yaml", "--local-dashboard",
                             "--dashboard-addr", "127.0.0.1:" + std::to_string(port)});

  // Collection times of the requests, in arrival order.
  const auto pushed = [&] {
    std::vector<int64_t> out;
    for (const auto& r : receiver.requests()) {
      EXPECT_EQ(r.Header("Authorization"), "Basic ZmxlZXQ6cHc=");
      EXPECT_EQ(r.Header("Content-Encoding"), "snappy");
      auto d = DecodeWriteRequest(r.body);
      EXPECT_EQ(d.error, "");
      if (d.request.timeseries_size() > 0)
        out.push_back(d.request.timeseries(0).samples(0).timestamp());
    }
    return out;
  };
  ASSERT_TRUE(Eventually([&] { return pushed().size() >= 3; }, kPatience, kPoll))
      << agent->ErrSoFar();
  std::vector<int64_t> times = pushed();
  EXPECT_EQ(times[0], times[1]) << "the refused push goes again first";
  for (size_t i = 2; i < times.size(); ++i) EXPECT_LT(times[i - 1], times[i]);
  EXPECT_NE(agent->ErrSoFar().find("remote write returned status 503"), std::string::npos)
      << agent->ErrSoFar();

  auto first = DecodeWriteRequest(receiver.requests()[0].body).request;
  bool build_info = false;
  for (const auto& ts : first.timeseries()) {
    EXPECT_EQ(LabelValue(ts, "agent_id"), "wine-export") << LabelText(ts);
    if (LabelValue(ts, "__name__") == "tna_build_info") {
      build_info = true;
      EXPECT_EQ(LabelValue(ts, "os"), "windows");
      EXPECT_EQ(LabelValue(ts, "arch"), "amd64");
    }
    EXPECT_NE(LabelValue(ts, "__name__"), "tna_host_load1") << "Windows has no load average";
  }
  EXPECT_TRUE(build_info);

  // /metrics shows the snapshot's collection, and Prometheus's checker takes it.
  std::optional<HttpAnswer> metrics, snapshot;
  ASSERT_TRUE(Eventually(
      [&] {
        snapshot = LoopbackGet(port, "/api/snapshot");
        metrics = LoopbackGet(port, "/metrics");
        auto again = LoopbackGet(port, "/api/snapshot");
        return snapshot && metrics && again && snapshot->body == again->body;
      },
      kPatience, kPoll));
  EXPECT_EQ(metrics->status, 200);
  json snap = json::parse(snapshot->body);
  EXPECT_NE(
      metrics->body.find("tna_build_info{agent_id=\"wine-export\",arch=\"amd64\",os=\"windows\""),
      std::string::npos)
      << metrics->body;
  EXPECT_NE(metrics->body.find("tna_probe_success{agent_id=\"wine-export\",name=\"Closed\""),
            std::string::npos)
      << metrics->body;
  const int64_t snapshot_ms = UnixMilliseconds(snap["payload"]["timestamp"].get<std::string>());
  ASSERT_TRUE(Eventually(
      [&] {
        auto t = pushed();
        return std::find(t.begin(), t.end(), snapshot_ms) != t.end();
      },
      kPatience, kPoll))
      << "the snapshot's collection was never pushed";

  if (access("/usr/bin/promtool", X_OK) == 0) {
    const std::string file = prefix.path() + "/metrics.txt";
    std::ofstream(file, std::ios::binary) << metrics->body;
    auto r =
        RunProgram({"/bin/sh", "-c", "exec /usr/bin/promtool check metrics < '" + file + "'"}, "/");
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_EQ(r.out + r.err, "");
  }
  prefix.Stop();
  agent->Wait(30s);
}

}  // namespace
}  // namespace tna::testing::wine

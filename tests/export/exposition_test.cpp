#include "export/exposition.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>

#include "support/payloads.h"
#include "support/subprocess.h"

namespace tna::export_ {
namespace {

namespace fs = std::filesystem;

constexpr Family kGaugeFamily{"tna_test_value", "A value.", MetricKind::kGauge};
constexpr Family kCounterFamily{"tna_test_things_total", "Things so far.", MetricKind::kCounter};

TEST(RenderText, LinesOfOneSeries) {
  const double inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* what;
    std::vector<Label> labels;
    double value;
    std::string line;
  } cases[] = {
      {"no labels", {}, 1, "tna_test_value 1"},
      {"quote, backslash and line feed escaped",
       {{"name", "a \"b\" c\\d\ne"}},
       0.5,
       R"(tna_test_value{name="a \"b\" c\\d\ne"} 0.5)"},
      {"other bytes as they are",
       {{"a", "tab\there"}, {"b", "São Paulo {x=y}"}},
       2,
       "tna_test_value{a=\"tab\there\",b=\"São Paulo {x=y}\"} 2"},
      {"large counts in full", {}, 511101108224.0, "tna_test_value 511101108224"},
      {"shortest round trip", {}, 0.000938, "tna_test_value 0.000938"},
      {"tiny", {}, 1e-7, "tna_test_value 1e-07"},
      {"huge", {}, 1e21, "tna_test_value 1e+21"},
      {"negative zero", {}, -0.0, "tna_test_value -0"},
      {"not a number", {}, std::nan(""), "tna_test_value NaN"},
      {"infinities", {}, inf, "tna_test_value +Inf"},
      {"negative infinity", {}, -inf, "tna_test_value -Inf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SeriesSet set{.series = {{&kGaugeFamily, c.labels, c.value}}};
    EXPECT_EQ(RenderText(set),
              "# HELP tna_test_value A value.\n# TYPE tna_test_value gauge\n" + c.line + "\n");
  }
}

TEST(RenderText, OneHeaderPerFamily) {
  SeriesSet set{.timestamp_ms = 1714564803120,
                .series = {{&kGaugeFamily, {{"k", "a"}}, 1},
                           {&kGaugeFamily, {{"k", "b"}}, 2},
                           {&kCounterFamily, {}, 3}}};
  EXPECT_EQ(RenderText(set),
            "# HELP tna_test_value A value.\n"
            "# TYPE tna_test_value gauge\n"
            "tna_test_value{k=\"a\"} 1\n"
            "tna_test_value{k=\"b\"} 2\n"
            "# HELP tna_test_things_total Things so far.\n"
            "# TYPE tna_test_things_total counter\n"
            "tna_test_things_total 3\n");
  EXPECT_EQ(RenderText(SeriesSet{}), "");
}

// Prometheus's own checker: the format parses, and names, units, types and help texts follow
// its conventions, for every family the agent writes.
TEST(RenderText, PromtoolAcceptsAFullCollection) {
  if (access("/usr/bin/promtool", X_OK) != 0) GTEST_SKIP() << "promtool is not installed";
  model::Payload p = tna::testing::FullPayload();
  (*p.Results)[0].Name = "quote \" backslash \\ line\nfeed";
  p.Diagnosis = tna::testing::FullDiagnosis("provider");
  p.Hostname = "bad\xff utf-8";
  Figures all{.delivery = DeliveryFigures{.queue_depth = 1, .payloads_sent = 2, .failures = 3},
              .remote_write = RemoteWriteFigures{.samples_sent = 4, .samples_refused = 5}};
  const std::string text = RenderText(BuildSeries(p, all));
  for (std::string_view family :
       {"tna_probe_throughput_bytes_per_second", "tna_host_temperature_celsius",
        "tna_host_network_receive_bytes_total", "tna_delivery_failures_total",
        "tna_remote_write_samples_dropped_total", "tna_build_info", "tna_diagnosis_verdict",
        "tna_gateway_answers", "tna_path_hop_packet_loss_ratio"})
    EXPECT_NE(text.find(std::string("# TYPE ") + std::string(family)), std::string::npos) << family;

  const fs::path file = fs::path(::testing::TempDir()) / ("metrics-" + std::to_string(getpid()));
  std::ofstream(file, std::ios::binary) << text;
  auto r = tna::testing::RunProgram(
      {"/bin/sh", "-c", "exec /usr/bin/promtool check metrics < '" + file.string() + "'"}, "/");
  fs::remove(file);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err << "\n" << text;
  EXPECT_EQ(r.out + r.err, "") << text;
}

}  // namespace
}  // namespace tna::export_

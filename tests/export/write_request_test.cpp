#include "export/write_request.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "export/compress.h"
#include "support/payloads.h"
#include "write_request_decoder.h"

namespace tna::export_ {
namespace {

using tna::testing::DecodeWriteRequest;
using tna::testing::LabelText;

constexpr Family kValue{"tna_test_value", "A value.", MetricKind::kGauge};

// Encoded by the agent, compressed, then read back by snappy and the protobuf library.
prometheus::WriteRequest RoundTrip(const SeriesSet& set) {
  auto d = DecodeWriteRequest(SnappyCompress(EncodeWriteRequest(set)));
  EXPECT_EQ(d.error, "");
  return d.request;
}

TEST(WriteRequest, SamplesAndLabelsReadBack) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::string long_value(20000, 'x');  // lengths of three varint bytes
  const struct {
    const char* what;
    std::vector<Label> labels;
    double value;
    int64_t timestamp_ms;
    std::string want_labels;
  } cases[] = {
      {"name only", {}, 1, 1714564803120, "__name__=tna_test_value"},
      {"labels after the name, in order",
       {{"agent_id", "pc"}, {"name", "gw"}, {"type", "ping"}},
       0.0125,
       1714564803120,
       "__name__=tna_test_value,agent_id=pc,name=gw,type=ping"},
      {"zero value and zero time", {{"a", "b"}}, 0, 0, "__name__=tna_test_value,a=b"},
      {"negative zero", {}, -0.0, 1, "__name__=tna_test_value"},
      {"before 1970", {}, 2, -86400000, "__name__=tna_test_value"},
      {"far future", {}, 3, std::numeric_limits<int64_t>::max(), "__name__=tna_test_value"},
      {"infinity", {}, inf, 5, "__name__=tna_test_value"},
      {"not a number", {}, std::nan(""), 5, "__name__=tna_test_value"},
      {"UTF-8 and a long value",
       {{"a", "São Paulo \"x\"\n"}, {"b", long_value}},
       1e21,
       5,
       "__name__=tna_test_value,a=São Paulo \"x\"\n,b=" + long_value},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SeriesSet set{.timestamp_ms = c.timestamp_ms, .series = {{&kValue, c.labels, c.value}}};
    auto req = RoundTrip(set);
    ASSERT_EQ(req.timeseries_size(), 1);
    const auto& ts = req.timeseries(0);
    EXPECT_EQ(LabelText(ts), c.want_labels);
    ASSERT_EQ(ts.samples_size(), 1);
    EXPECT_EQ(ts.samples(0).timestamp(), c.timestamp_ms);
    EXPECT_EQ(std::bit_cast<uint64_t>(ts.samples(0).value()), std::bit_cast<uint64_t>(c.value));
  }
  EXPECT_EQ(RoundTrip(SeriesSet{}).timeseries_size(), 0);
}

TEST(WriteRequest, AFullCollectionReadsBackSeriesForSeries) {
  SeriesSet set = BuildSeries(tna::testing::FullPayload(),
                              {.delivery = DeliveryFigures{.queue_depth = 2},
                               .remote_write = RemoteWriteFigures{.pending_samples = 9}});
  auto req = RoundTrip(set);
  ASSERT_EQ(req.timeseries_size(), static_cast<int>(set.series.size()));
  for (size_t i = 0; i < set.series.size(); ++i) {
    const Series& s = set.series[i];
    const auto& ts = req.timeseries(static_cast<int>(i));
    std::string want = "__name__=" + std::string(s.family->name);
    for (const Label& l : s.labels) want += "," + std::string(l.name) + "=" + l.value;
    EXPECT_EQ(LabelText(ts), want);
    ASSERT_EQ(ts.samples_size(), 1);
    EXPECT_EQ(ts.samples(0).value(), s.value);
    EXPECT_EQ(ts.samples(0).timestamp(), set.timestamp_ms);
    // Label names sorted, as receivers require.
    for (int k = 1; k < ts.labels_size(); ++k)
      EXPECT_LT(ts.labels(k - 1).name(), ts.labels(k).name()) << LabelText(ts);
  }
}

}  // namespace
}  // namespace tna::export_

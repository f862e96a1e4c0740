#include <gtest/gtest.h>

#include "diagnosis/trace_schedule.h"

namespace tna::diagnosis {
namespace {

using namespace std::chrono_literals;

model::Result Ping(double latency, double loss = 0, bool success = true) {
  model::Result r;
  r.Type = "ping";
  r.Success = success;
  r.LatencyMS = latency;
  r.PacketLoss = loss;
  return r;
}

TEST(TraceSchedule, FirstThenOnDegradationElseEveryTenMinutes) {
  TraceSchedule s;
  const auto t0 = TraceSchedule::Clock::time_point{} + 1h;
  const model::Result steady = Ping(20);
  EXPECT_TRUE(s.Due("h", &steady, t0)) << "first collection";
  s.Traced("h", t0);
  for (int i = 0; i < 5; ++i) s.Observe("h", &steady);
  EXPECT_DOUBLE_EQ(s.Baseline("h"), 20);

  const struct {
    const char* what;
    model::Result result;
    std::chrono::seconds after;
    bool due;
  } cases[] = {
      {"steady", Ping(20), 60s, false},
      {"double, but only 25 ms above", Ping(45.1, 0), 60s, false},
      {"far above the baseline", Ping(75), 60s, true},
      {"any loss", Ping(20, 25), 60s, true},
      {"failed", Ping(0, 100, false), 60s, true},
      {"steady, ten minutes on", Ping(20), 600s, true},
      {"steady, just under ten minutes", Ping(20), 599s, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(s.Due("h", &c.result, t0 + c.after), c.due);
  }
  // Without a result of its own (an HTTP host not measured): only the refresh.
  EXPECT_FALSE(s.Due("h", nullptr, t0 + 60s));
  EXPECT_TRUE(s.Due("h", nullptr, t0 + 600s));
  EXPECT_TRUE(s.Due("other", &steady, t0)) << "every target has its own first trace";
}

TEST(TraceSchedule, BaselineIsTheMedianOfRecentSuccesses) {
  TraceSchedule s;
  const model::Result failed = Ping(0, 100, false);
  const model::Result r10 = Ping(10), r12 = Ping(12), r900 = Ping(900);
  s.Observe("h", &r10);
  s.Observe("h", &r12);
  EXPECT_EQ(s.Baseline("h"), 0) << "too few samples";
  s.Observe("h", &failed);
  s.Observe("h", &r900);
  EXPECT_DOUBLE_EQ(s.Baseline("h"), 12) << "one outlier moves no median";
  // The window keeps the last ten: a lasting change becomes the new baseline.
  for (size_t i = 0; i < TraceSchedule::kSamples; ++i) s.Observe("h", &r900);
  EXPECT_DOUBLE_EQ(s.Baseline("h"), 900);
}

}  // namespace
}  // namespace tna::diagnosis

#include "base/ticker.h"

#include <gtest/gtest.h>

#include <thread>

namespace tna::base {
namespace {

using namespace std::chrono_literals;
using Clock = Ticker::Clock;

TEST(Ticker, FirstTickIsOnePeriodAfterStart) {
  auto start = Clock::now();
  Ticker t(60s, start);
  EXPECT_EQ(t.next(), start + 60s);
}

TEST(Ticker, LateWaiterTakesOneTickAndKeepsTheGrid) {
  // Three and a half periods have passed: one tick is taken at once, the others are dropped,
  // and the next tick stays on the multiples of the period.
  auto start = Clock::now() - 35s;
  Ticker t(10s, start);
  Context ctx = Context::Background();
  EXPECT_TRUE(t.Wait(ctx));
  EXPECT_EQ(t.next(), start + 40s);
}

TEST(Ticker, CancelEndsTheWait) {
  Ticker t(1h);
  Context ctx = Context::Background().WithCancel();
  std::thread stopper([&] {
    std::this_thread::sleep_for(50ms);
    ctx.Cancel();
  });
  EXPECT_FALSE(t.Wait(ctx));
  stopper.join();
  EXPECT_FALSE(t.Wait(ctx));  // an ended context never ticks
}

TEST(Ticker, HugePeriodNeverOverflows) {
  Ticker t(std::chrono::nanoseconds::max());
  EXPECT_GT(t.next(), Clock::now());
  Context ctx = Context::Background().WithTimeout(20ms);
  EXPECT_FALSE(t.Wait(ctx));
}

}  // namespace
}  // namespace tna::base

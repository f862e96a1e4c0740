#include "base/ticker.h"

namespace tna::base {

namespace {
// start + k*period without overflow; time_point::max() when it does not fit.
Ticker::Clock::time_point SaturatingAdd(Ticker::Clock::time_point t, std::chrono::nanoseconds d) {
  auto room = Ticker::Clock::time_point::max() - t;
  if (d >= room) return Ticker::Clock::time_point::max();
  return t + std::chrono::duration_cast<Ticker::Clock::duration>(d);
}
}  // namespace

Ticker::Ticker(std::chrono::nanoseconds period, Clock::time_point start)
    : period_(period.count() > 0 ? period : std::chrono::nanoseconds(1)),
      next_(SaturatingAdd(start, period_)) {}

bool Ticker::Wait(const Context& ctx) {
  if (ctx.Done()) return false;
  auto now = Clock::now();
  if (now < next_) {
    if (ctx.SleepUntil(next_)) return false;
    now = Clock::now();
  }
  // Consume the tick that is due and drop any others missed meanwhile.
  if (next_ == Clock::time_point::max()) return !ctx.Done();
  auto missed = (now - next_) / period_;
  next_ = SaturatingAdd(next_, period_ * (missed + 1));
  return true;
}

}  // namespace tna::base

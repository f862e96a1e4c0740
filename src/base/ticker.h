#pragma once

#include <chrono>

#include "base/context.h"

namespace tna::base {

// Ticks at fixed multiples of a period from its creation. A tick that falls due while the
// owner is busy waits (at most one); further missed ticks are dropped.
class Ticker {
 public:
  using Clock = Context::Clock;
  explicit Ticker(std::chrono::nanoseconds period, Clock::time_point start = Clock::now());

  // Waits for the next tick. False when `ctx` ended first.
  bool Wait(const Context& ctx);

  // When the next tick falls due.
  Clock::time_point next() const { return next_; }

 private:
  std::chrono::nanoseconds period_;
  Clock::time_point next_;
};

}  // namespace tna::base

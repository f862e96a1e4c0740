#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "base/error.h"

namespace tna::base {

// A cancellation context: ends when cancelled (by its own Cancel or its parent's) or when its
// deadline passes. Copies share one state; children never outlive their meaning: a child ends
// no later than its parent. Every blocking operation takes one and returns promptly once it
// has ended.
class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // A context with no deadline that ends only through Cancel.
  static Context Background();

  // A child that also ends at `deadline` (or earlier, with the parent).
  Context WithDeadline(Clock::time_point deadline) const;
  Context WithTimeout(Clock::duration timeout) const {
    return WithDeadline(Clock::now() + timeout);
  }
  // A child that can be cancelled on its own.
  Context WithCancel() const { return WithDeadline(Clock::time_point::max()); }

  // Ends this context and its children with "context canceled". Idempotent.
  void Cancel() const;

  bool Done() const;
  // Empty while running; "context canceled" or "context deadline exceeded" once ended.
  Error Err() const;
  // The effective deadline, Clock::time_point::max() when there is none.
  Clock::time_point Deadline() const;

  // Sleeps until `until`, the deadline or cancellation, whichever is first. True when the
  // context has ended.
  bool SleepUntil(Clock::time_point until) const;
  bool SleepFor(Clock::duration d) const { return SleepUntil(Clock::now() + d); }

  // Runs `fn` once when the context is cancelled (at once if it already is). Deadlines do not
  // trigger it: waiters fold the deadline into their own timeouts. Unregisters on destruction,
  // waiting for the callback if another thread is running it right then.
  class Subscription {
   public:
    Subscription() = default;
    Subscription(Subscription&&) noexcept;
    Subscription& operator=(Subscription&&) noexcept;
    ~Subscription();

   private:
    friend class Context;
    struct Impl;
    std::unique_ptr<Impl> impl_;
  };
  [[nodiscard]] Subscription OnCancel(std::function<void()> fn) const;

  static const char* const kCanceled;
  static const char* const kDeadlineExceeded;
  // The error Err gives once the deadline has passed (kind kDeadlineExceeded), for waits that
  // enforce a deadline of their own.
  static Error DeadlineExceeded();

 private:
  struct State;
  explicit Context(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;
};

}  // namespace tna::base

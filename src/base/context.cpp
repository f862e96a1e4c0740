#include "base/context.h"

#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>
#include <thread>

// Cancellation is kept by hand rather than with std::stop_source: the MinGW libstdc++ this
// project builds with can miss the wake-up when a stop_callback is destroyed while another
// thread runs it, which hung the Windows agent for good.
namespace tna::base {

const char* const Context::kCanceled = "context canceled";
const char* const Context::kDeadlineExceeded = "context deadline exceeded";

namespace {
Error Canceled() { return Error(Context::kCanceled, ErrorKind::kCanceled); }
}  // namespace

Error Context::DeadlineExceeded() { return Error(kDeadlineExceeded, ErrorKind::kDeadlineExceeded); }

struct Context::Subscription::Impl {
  std::shared_ptr<State> state;
  std::function<void()> fn;
  std::list<Impl*>::iterator pos;
  bool queued = false;  // still waiting in state->callbacks
  ~Impl();
};

struct Context::State {
  std::mutex mu;
  std::condition_variable cv;  // wakes sleepers, and unsubscribers waiting for a running callback
  std::atomic<bool> cancelled{false};
  Error cause;  // set under mu before cancelled
  Clock::time_point deadline = Clock::time_point::max();
  std::list<Subscription::Impl*> callbacks;
  Subscription::Impl* running = nullptr;
  std::thread::id runner;
  Subscription link;  // ends this one with its parent, and keeps the parent alive

  Error Cause() {
    std::lock_guard lock(mu);
    return cause;
  }

  void CancelWith(Error why) {
    std::unique_lock lock(mu);
    if (cancelled.load()) return;
    cause = std::move(why);
    cancelled.store(true);
    runner = std::this_thread::get_id();
    cv.notify_all();
    while (!callbacks.empty()) {
      Subscription::Impl* cb = callbacks.front();
      callbacks.pop_front();
      cb->queued = false;
      running = cb;
      // Moved out so that a callback may drop its own subscription.
      std::function<void()> fn = std::move(cb->fn);
      lock.unlock();
      fn();
      lock.lock();
      running = nullptr;
      cv.notify_all();
    }
  }
};

Context::Subscription::Impl::~Impl() {
  std::unique_lock lock(state->mu);
  if (queued) {
    state->callbacks.erase(pos);
  } else if (state->running == this && state->runner != std::this_thread::get_id()) {
    state->cv.wait(lock, [&] { return state->running != this; });
  }
}

Context::Subscription::Subscription(Subscription&&) noexcept = default;
Context::Subscription& Context::Subscription::operator=(Subscription&&) noexcept = default;
Context::Subscription::~Subscription() = default;

Context Context::Background() { return Context(std::make_shared<State>()); }

Context Context::WithDeadline(Clock::time_point deadline) const {
  auto child = std::make_shared<State>();
  child->deadline = std::min(deadline, state_->deadline);
  std::weak_ptr<State> weak_child = child;
  std::weak_ptr<State> weak_parent = state_;
  // Runs at once when the parent already ended.
  child->link = OnCancel([weak_child, weak_parent] {
    auto c = weak_child.lock();
    auto p = weak_parent.lock();
    if (!c) return;
    Error why = p ? p->Cause() : Canceled();
    if (!why) why = Canceled();
    c->CancelWith(std::move(why));
  });
  return Context(child);
}

void Context::Cancel() const { state_->CancelWith(Canceled()); }

bool Context::Done() const { return state_->cancelled.load() || Clock::now() >= state_->deadline; }

Error Context::Err() const {
  if (state_->cancelled.load()) return state_->Cause();
  if (Clock::now() >= state_->deadline) return DeadlineExceeded();
  return Error();
}

Context::Clock::time_point Context::Deadline() const { return state_->deadline; }

bool Context::SleepUntil(Clock::time_point until) const {
  auto end = std::min(until, state_->deadline);
  {
    std::unique_lock lock(state_->mu);
    auto cancelled = [&] { return state_->cancelled.load(); };
    if (end == Clock::time_point::max()) {
      state_->cv.wait(lock, cancelled);
    } else {
      state_->cv.wait_until(lock, end, cancelled);
    }
  }
  return Done();
}

Context::Subscription Context::OnCancel(std::function<void()> fn) const {
  Subscription s;
  s.impl_ = std::make_unique<Subscription::Impl>();
  Subscription::Impl& impl = *s.impl_;
  impl.state = state_;
  {
    std::lock_guard lock(state_->mu);
    if (!state_->cancelled.load()) {
      impl.fn = std::move(fn);
      impl.pos = state_->callbacks.insert(state_->callbacks.end(), &impl);
      impl.queued = true;
      return s;
    }
  }
  fn();
  return s;
}

}  // namespace tna::base

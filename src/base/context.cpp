#include "base/context.h"

#include <condition_variable>
#include <mutex>
#include <optional>

namespace tna::base {

const char* const Context::kCanceled = "context canceled";
const char* const Context::kDeadlineExceeded = "context deadline exceeded";

namespace {
Error Canceled() { return Error(Context::kCanceled, ErrorKind::kCanceled); }
}  // namespace

Error Context::DeadlineExceeded() { return Error(kDeadlineExceeded, ErrorKind::kDeadlineExceeded); }

struct Context::State {
  std::stop_source source;
  Clock::time_point deadline = Clock::time_point::max();
  std::shared_ptr<State> parent;
  std::mutex mu;
  std::condition_variable_any cv;
  Error cause;  // set under mu before the stop is requested
  std::optional<std::stop_callback<std::function<void()>>> link;

  void CancelWith(Error why) {
    {
      std::lock_guard lock(mu);
      if (source.stop_requested()) return;
      cause = std::move(why);
    }
    source.request_stop();
    cv.notify_all();
  }
};

Context Context::Background() { return Context(std::make_shared<State>()); }

Context Context::WithDeadline(Clock::time_point deadline) const {
  auto child = std::make_shared<State>();
  child->parent = state_;
  child->deadline = std::min(deadline, state_->deadline);
  std::weak_ptr<State> weak_child = child;
  std::weak_ptr<State> weak_parent = state_;
  // Runs at once when the parent already ended.
  child->link.emplace(state_->source.get_token(), std::function<void()>([weak_child, weak_parent] {
                        auto c = weak_child.lock();
                        auto p = weak_parent.lock();
                        if (!c) return;
                        Error why = p ? p->cause : Canceled();
                        if (!why) why = Canceled();
                        c->CancelWith(std::move(why));
                      }));
  return Context(child);
}

void Context::Cancel() const { state_->CancelWith(Canceled()); }

bool Context::Done() const {
  return state_->source.stop_requested() || Clock::now() >= state_->deadline;
}

Error Context::Err() const {
  if (state_->source.stop_requested()) {
    std::lock_guard lock(state_->mu);
    return state_->cause;
  }
  if (Clock::now() >= state_->deadline) return DeadlineExceeded();
  return Error();
}

Context::Clock::time_point Context::Deadline() const { return state_->deadline; }

bool Context::SleepUntil(Clock::time_point until) const {
  auto end = std::min(until, state_->deadline);
  std::unique_lock lock(state_->mu);
  auto token = state_->source.get_token();
  while (!token.stop_requested() && Clock::now() < end) {
    state_->cv.wait_until(lock, token, end, [] { return false; });
  }
  lock.unlock();
  return Done();
}

struct Context::Subscription::Impl {
  std::stop_callback<std::function<void()>> cb;
  Impl(std::stop_token t, std::function<void()> fn) : cb(std::move(t), std::move(fn)) {}
};

Context::Subscription::~Subscription() = default;

Context::Subscription Context::OnCancel(std::function<void()> fn) const {
  Subscription s;
  s.impl_ = std::make_unique<Subscription::Impl>(state_->source.get_token(), std::move(fn));
  return s;
}

std::stop_token Context::token() const { return state_->source.get_token(); }

}  // namespace tna::base

#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>

#include "base/context.h"
#include "base/error.h"

namespace tna::base {

// Runs `work` on a thread of its own and waits for its answer until `ctx` ends. For a blocking
// call that offers no way to cancel it (a name lookup, a proxy script): when `ctx` ends first
// the thread is left to finish alone and its answer is dropped, and the result holds nullopt.
// An error only when no thread could be started.
template <class F>
Expected<std::optional<std::invoke_result_t<F&>>> RunAbandonable(const Context& ctx, F work) {
  using T = std::invoke_result_t<F&>;
  // Shared by the caller and the worker; whoever lets go last frees it.
  struct Pending {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<T> answer;
  };
  auto pending = std::make_shared<Pending>();
  try {
    std::thread([pending, work = std::move(work)]() mutable {
      T answer = work();
      std::lock_guard lock(pending->mu);
      pending->answer = std::move(answer);
      pending->cv.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    return Fail(e.what());
  }

  // Declared before the lock so that the lock is let go first: the callback takes it.
  auto wake = ctx.OnCancel([pending] {
    std::lock_guard lock(pending->mu);
    pending->cv.notify_all();
  });
  std::unique_lock lock(pending->mu);
  // Cancellation wakes the wait through the callback; the deadline through wait_until.
  auto finished = [&] { return pending->answer.has_value() || ctx.Done(); };
  if (ctx.Deadline() == Context::Clock::time_point::max()) {
    pending->cv.wait(lock, finished);
  } else {
    pending->cv.wait_until(lock, ctx.Deadline(), finished);
  }
  return std::move(pending->answer);
}

}  // namespace tna::base

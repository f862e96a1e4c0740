#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/context.h"
#include "base/error.h"

namespace tna::platform {

// The longest a query of the system's network facts may hold a collection.
inline constexpr std::chrono::seconds kNetworkQueryLimit{5};

namespace querysys {
// Runs `job` on the thread kept for system queries and waits until it has run or `ctx` ends;
// false when `ctx` ended first. The thread is made when first needed and then kept, as
// starting one per query costs more than most queries (0.85 ms of CPU under Wine); a query
// left running is left with its thread, and the next query gets a new one.
bool RunOnQueryThread(const base::Context& ctx, std::function<void()> job);
}  // namespace querysys

// Runs `query` (a call into the system that offers no way to stop it: a driver, a service)
// on the query thread and waits until it answers, `ctx` ends or kNetworkQueryLimit passes.
// A query abandoned that way may still be running at the next call: then that call fails at
// once, so a stuck service never gathers threads. `busy` is the query's own flag, living as
// long as the process. `query` owns everything it reads (it may outlive the caller) and
// returns base::Expected<T>; errors start with `what`.
template <class F>
auto BoundedQuery(const base::Context& ctx, std::atomic<bool>& busy, const std::string& what,
                  F query) -> std::invoke_result_t<F&> {
  using Result = std::invoke_result_t<F&>;
  if (busy.exchange(true)) return base::Fail(what + ": the last query has not returned yet");
  // Shared with the job, which may finish after this call has returned.
  auto answer = std::make_shared<std::optional<Result>>();
  const base::Context limited = ctx.WithTimeout(kNetworkQueryLimit);
  const bool done =
      querysys::RunOnQueryThread(limited, [&busy, answer, query = std::move(query)]() mutable {
        answer->emplace(query());
        busy.store(false);
      });
  if (!done) {
    const base::Error why = limited.Err();
    return base::Fail(base::Error(what + ": " + why.text(), why.kind()));
  }
  return std::move(**answer);
}

}  // namespace tna::platform

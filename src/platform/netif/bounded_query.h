#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <utility>

#include "base/abandonable.h"
#include "base/context.h"
#include "base/error.h"

namespace tna::platform {

// The longest a query of the system's network facts may hold a collection.
inline constexpr std::chrono::seconds kNetworkQueryLimit{5};

// Runs `query` (a call into the system that offers no way to stop it: a driver, a service)
// on a thread of its own and waits until it answers, `ctx` ends or kNetworkQueryLimit passes.
// A query abandoned that way may still be running at the next call: then that call fails at
// once, so a stuck service never gathers threads. `busy` is the query's own flag, living as
// long as the process. `query` owns everything it reads (it may outlive the caller) and
// returns base::Expected<T>; errors start with `what`.
template <class F>
auto BoundedQuery(const base::Context& ctx, std::atomic<bool>& busy, const std::string& what,
                  F query) -> std::invoke_result_t<F&> {
  if (busy.exchange(true)) return base::Fail(what + ": the last query has not returned yet");
  const base::Context limited = ctx.WithTimeout(kNetworkQueryLimit);
  auto answer = base::RunAbandonable(limited, [&busy, query = std::move(query)]() mutable {
    auto result = query();
    busy.store(false);
    return result;
  });
  if (!answer) {
    busy.store(false);
    return base::Fail(what + ": " + answer.error().text());
  }
  if (!*answer) {
    const base::Error why = limited.Err();
    return base::Fail(base::Error(what + ": " + why.text(), why.kind()));
  }
  return std::move(**answer);
}

}  // namespace tna::platform

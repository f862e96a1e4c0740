#pragma once

#include <chrono>
#include <thread>

namespace tna::testing {

// How long Eventually waits unless told otherwise: generous, so a loaded machine never fails
// a test that would pass, while a real fault still ends the test instead of hanging it.
inline constexpr std::chrono::seconds kEventuallyBound{60};

// Polls `cond` every `poll` until it holds, and gives up after `bound`; true when it held.
// The condition is asked once more at the bound, so a slow last poll still counts.
template <class F>
bool Eventually(F&& cond, std::chrono::milliseconds bound = kEventuallyBound,
                std::chrono::milliseconds poll = std::chrono::milliseconds(20)) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (std::chrono::steady_clock::now() < end) {
    if (cond()) return true;
    std::this_thread::sleep_for(poll);
  }
  return cond();
}

}  // namespace tna::testing

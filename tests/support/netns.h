#pragma once

namespace tna::testing {

// Moves this process into a new network namespace whose only interface is loopback, up, so
// nothing it starts can reach another machine and name lookups of outside hosts fail at once.
// Call it before any thread starts (unshare moves only the calling thread). False, with errno
// set, when the namespace was refused.
bool IsolateNetwork();

// True when IsolateNetwork succeeded in this process.
bool InLoopbackOnlyNetwork();

// For GoogleTest cases: skips the current test with a clear message unless the process is
// network-isolated (the test main isolates it before any test runs).
#define TNA_REQUIRE_ISOLATED_NETWORK()                                                  \
  do {                                                                                  \
    if (!::tna::testing::InLoopbackOnlyNetwork())                                       \
      GTEST_SKIP() << "needs a loopback-only network namespace (unshare(CLONE_NEWNET) " \
                      "was refused on this machine)";                                   \
  } while (0)

}  // namespace tna::testing

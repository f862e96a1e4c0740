#pragma once

namespace tna::testing {

// True when the test process runs in a network namespace of its own that holds only the
// loopback interface (set up by the test main before any test runs).
bool InLoopbackOnlyNetwork();

// Skips the current test with a clear message unless the process is network-isolated.
#define TNA_REQUIRE_ISOLATED_NETWORK()                                                  \
  do {                                                                                  \
    if (!::tna::testing::InLoopbackOnlyNetwork())                                       \
      GTEST_SKIP() << "needs a loopback-only network namespace (unshare(CLONE_NEWNET) " \
                      "was refused on this machine)";                                   \
  } while (0)

}  // namespace tna::testing

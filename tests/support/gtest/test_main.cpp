// Test main: before any test (and any thread) starts, move this process into a network
// namespace whose only interface is loopback, so nothing a test starts can reach another
// machine, and name lookups of outside hosts fail at once.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

#include "support/netns.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!tna::testing::IsolateNetwork()) {
    std::fprintf(
        stderr,
        "warning: no loopback-only network namespace (%s); tests that need one are skipped\n",
        std::strerror(errno));
  }
  return RUN_ALL_TESTS();
}

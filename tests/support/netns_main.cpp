// Test main: before any test (and any thread) starts, move this process into a new network
// namespace whose only interface is loopback, so nothing a test starts can reach another
// machine, and name lookups of outside hosts fail at once.
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <gtest/gtest.h>

#include "support/netns.h"

namespace tna::testing {
namespace {
bool g_isolated = false;

bool BringLoopbackUp() {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  struct ifreq ifr {};
  std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
  bool ok = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
  if (ok) {
    ifr.ifr_flags |= IFF_UP;
    ok = ioctl(fd, SIOCSIFFLAGS, &ifr) == 0;
  }
  close(fd);
  return ok;
}
}  // namespace

bool InLoopbackOnlyNetwork() { return g_isolated; }

}  // namespace tna::testing

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (unshare(CLONE_NEWNET) == 0 && tna::testing::BringLoopbackUp()) {
    tna::testing::g_isolated = true;
  } else {
    std::fprintf(
        stderr,
        "warning: no loopback-only network namespace (%s); tests that need one are skipped\n",
        std::strerror(errno));
  }
  return RUN_ALL_TESTS();
}

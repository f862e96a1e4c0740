#include "support/netns.h"

#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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
  const int saved = errno;
  close(fd);
  errno = saved;
  return ok;
}

}  // namespace

bool IsolateNetwork() {
  if (unshare(CLONE_NEWNET) != 0 || !BringLoopbackUp()) return false;
  g_isolated = true;
  return true;
}

bool InLoopbackOnlyNetwork() { return g_isolated; }

}  // namespace tna::testing

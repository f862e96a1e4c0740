#include <winsock2.h>

#include "net/winsock_windows.h"

namespace tna::net {

void EnsureSockets() {
  // Never cleaned up: sockets may be in use until the process ends.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}

}  // namespace tna::net

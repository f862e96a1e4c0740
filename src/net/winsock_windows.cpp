#include <winsock2.h>

#include "platform/win/win.h"

namespace tna::platform::win {

void EnsureSockets() {
  // Never cleaned up: sockets may be in use until the process ends.
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}

}  // namespace tna::platform::win

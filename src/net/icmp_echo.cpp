#include "net/icmp_echo.h"

namespace tna::net {

const char* EchoMethodName(EchoMethod method) {
  return method == EchoMethod::kUdp ? "udp" : "icmp";
}

}  // namespace tna::net

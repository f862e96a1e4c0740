#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace tna::net {

// How echoes travel: ICMP echo requests, or (Linux, where the system allows no unprivileged
// ICMP socket) UDP datagrams to unused ports, which the destination answers with "port
// unreachable" and routers on the way with "time exceeded" alike.
enum class EchoMethod { kIcmp, kUdp };

// "icmp" or "udp", as records write the method.
const char* EchoMethodName(EchoMethod method);

// One answer to an echo.
struct EchoAnswer {
  enum class Kind {
    kReply,         // the destination answered (an echo reply, or "port unreachable" to UDP)
    kTimeExceeded,  // a router on the way: the hop limit ran out there
    kUnreachable,   // a router or the destination refused to forward or deliver
  };
  uint16_t id = 0;  // the number the echo was sent with
  Kind kind = Kind::kReply;
  std::string from;  // the answering address
  std::chrono::nanoseconds rtt{};
};

// Echoes toward one address, any number in flight at once, told apart by the number each is
// sent with. No privileges and no child process: an ICMP datagram socket (UDP with IP_RECVERR
// when net.ipv4.ping_group_range refuses it) on Linux, IcmpSendEcho2 / Icmp6SendEcho2 on
// Windows. Closing with echoes in flight returns at once.
class EchoSocket {
 public:
  using Clock = base::Context::Clock;

  // `address` is an IPv4 or IPv6 literal. `answer_limit` is how long an echo waits for its
  // answer at most (Windows hands it to the system; elsewhere later answers still count).
  static base::Expected<EchoSocket> Open(const std::string& address,
                                         std::chrono::milliseconds answer_limit);

  EchoSocket();
  EchoSocket(EchoSocket&&) noexcept;
  EchoSocket& operator=(EchoSocket&&) noexcept;
  ~EchoSocket();

  EchoMethod method() const;

  // Sends echo `id` with hop limit `ttl` (1 to 255). An id sent twice keeps its first answer.
  base::Error Send(uint16_t id, int ttl);

  // Waits for answers until at least one arrives, `until` passes or `ctx` ends, and returns
  // those that arrived (none when the time ran out). Fails with the context's error once it
  // has ended, or when the socket fails.
  base::Expected<std::vector<EchoAnswer>> Receive(const base::Context& ctx,
                                                  Clock::time_point until);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace tna::net

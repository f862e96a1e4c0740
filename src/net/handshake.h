#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace tna::net {

// Times TCP handshakes to one address on fresh connections, several under way at once. The
// SYN-ACK comes from the peer's kernel, so the time is the path's round trip whatever the
// peer's program is doing. A connection is reset as soon as it is up: it carries no data and
// leaves no TIME_WAIT behind on either side. Needs no privileges.
class HandshakeTimer {
 public:
  using Clock = base::Context::Clock;

  // At most this many handshakes are under way at once.
  static constexpr size_t kMaxPending = 32;

  struct Outcome {
    Clock::time_point start;  // when the connect call was made
    // From then until the connection was up; where the OS timed the handshake itself (Linux),
    // its figure, which leaves out how long this process waited to run again.
    std::chrono::nanoseconds time{0};
    base::Error error;  // set when the handshake failed (refused, unreachable)
  };

  // `address` is "host:port" with a numeric host (an IPv6 one in brackets); no name lookup.
  static base::Expected<HandshakeTimer> Open(const std::string& address);

  HandshakeTimer(HandshakeTimer&&) noexcept;
  HandshakeTimer& operator=(HandshakeTimer&&) noexcept;
  // Drops the handshakes still under way.
  ~HandshakeTimer();

  // Starts one handshake now. An error only when no socket could be had or kMaxPending are
  // under way; a connect that fails at once is an Outcome of the next Wait.
  base::Error Start();
  // Handshakes started and not yet handed back by Wait.
  size_t Pending() const;
  // Waits until at least one handshake has ended, `until` has passed or `ctx` has ended (a
  // cancellation wakes it at once), and hands back those that ended, in the order seen.
  std::vector<Outcome> Wait(const base::Context& ctx, Clock::time_point until);

 private:
  struct Impl;
  explicit HandshakeTimer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace tna::net

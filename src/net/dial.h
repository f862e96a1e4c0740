#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "base/context.h"
#include "base/error.h"

namespace tna::net {

class TcpConn;
base::Expected<TcpConn> DialTCP(const base::Context& ctx, const std::string& address,
                                std::chrono::nanoseconds timeout);

// An open TCP connection; closed by Close or when destroyed.
class TcpConn {
 public:
  TcpConn() = default;
  TcpConn(TcpConn&& other) noexcept;
  TcpConn& operator=(TcpConn&& other) noexcept;
  TcpConn(const TcpConn&) = delete;
  TcpConn& operator=(const TcpConn&) = delete;
  ~TcpConn();

  bool IsOpen() const { return handle_ != kNoHandle; }
  // Closes the connection; errors of the close are dropped. Idempotent.
  void Close();

 private:
  friend base::Expected<TcpConn> DialTCP(const base::Context&, const std::string&,
                                         std::chrono::nanoseconds);
  static constexpr intptr_t kNoHandle = -1;
  explicit TcpConn(intptr_t handle) : handle_(handle) {}
  intptr_t handle_ = kNoHandle;  // the OS socket
};

struct HostPort {
  std::string host;  // without brackets
  std::string port;
};

// Splits "host:port" as Go's net.SplitHostPort does: a host holding colons must be written in
// square brackets. Errors read "address <address>: <why>", for example
// "address ::1:80: too many colons in address".
base::Expected<HostPort> SplitHostPort(const std::string& address);

// Opens a TCP connection to `address` ("host:port"; an IPv6 host in brackets). A host name is
// resolved first (LookupHost); its addresses are tried in order, each with a share of the time
// left. `timeout` (zero for none) covers the whole dial, resolution included, and the dial
// ends at once when `ctx` ends. Errors read like Go's net.Dial:
//   "dial tcp 127.0.0.1:1: connect: connection refused"
//   "dial tcp 192.0.2.1:80: i/o timeout"        (the time ran out)
//   "dial tcp 192.0.2.1:80: context canceled"   (ctx was cancelled)
//   "dial tcp: lookup nosuch.invalid: no such host"
//   "dial tcp: address ::1:80: too many colons in address"
base::Expected<TcpConn> DialTCP(const base::Context& ctx, const std::string& address,
                                std::chrono::nanoseconds timeout);

}  // namespace tna::net

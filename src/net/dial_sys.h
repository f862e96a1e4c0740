#pragma once

// The system half of DialTCP, one implementation per system (dial_posix.cpp, dial_windows.cpp).

#include <cstdint>
#include <string>

#include "base/context.h"
#include "base/error.h"

namespace tna::net::dialsys {

using Clock = base::Context::Clock;

struct Endpoint {
  alignas(8) unsigned char addr[128] = {};  // the system's socket address
  int len = 0;
  std::string text;  // "127.0.0.1:80", "[::1]:80"
};

// Starts the system's socket layer where it needs that.
void Init();

// Parses an address literal (an IPv6 zone included) and a port; false for anything else.
bool NumericEndpoint(const std::string& host, const std::string& port, Endpoint& out);

// Set by the cancellation so that a connect wait ends at once.
class Waker {
 public:
  Waker();
  ~Waker();
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;
  void Wake() const;

 private:
  friend base::Expected<intptr_t> ConnectOne(const base::Context&, const Endpoint&,
                                             Clock::time_point, const Waker&);
  intptr_t handles_[2] = {-1, -1};
};

// One non-blocking connect, waited for until `until`, the end of `ctx` or the waker; the
// socket comes back in blocking mode.
base::Expected<intptr_t> ConnectOne(const base::Context& ctx, const Endpoint& ep,
                                    Clock::time_point until, const Waker& wake);

void CloseSocket(intptr_t socket);

// "i/o timeout" when the deadline passed, else the context's own text.
std::string EndedText(const base::Context& ctx);

}  // namespace tna::net::dialsys

#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tna::testing {

// A collector whose packets are dropped: a TCP listener on 127.0.0.1 that never accepts, its
// queue filled by a connection of its own, so the kernel drops every later SYN and a client's
// connect waits until its own limit. Needs nothing but loopback.
class FullListener {
 public:
  FullListener();
  ~FullListener();
  FullListener(const FullListener&) = delete;
  FullListener& operator=(const FullListener&) = delete;

  uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string url() const;
  // Empty when a probe connect was seen to hang; otherwise why the kernel does not drop.
  const std::string& problem() const { return problem_; }

 private:
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::vector<int> fillers_;
  std::string problem_;
};

}  // namespace tna::testing

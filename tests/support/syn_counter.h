#pragma once

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <utility>

namespace tna::testing {

// Counts TCP connection attempts to one port on loopback as the kernel sees them, from the
// SYN segments that reach it, whether or not anything listens, accepts or answers: a refused
// or dropped connect counts as well as one that comes up. A retransmitted SYN is the same
// attempt. Needs CAP_NET_RAW (root in the test's own network namespace).
class SynCounter {
 public:
  explicit SynCounter(uint16_t port);
  ~SynCounter();
  SynCounter(const SynCounter&) = delete;
  SynCounter& operator=(const SynCounter&) = delete;

  // Empty when capturing; otherwise why not.
  const std::string& problem() const { return problem_; }
  // Attempts seen since construction.
  size_t attempts();

 private:
  int fd_ = -1;
  std::string problem_;
  std::mutex mu_;
  std::set<std::pair<uint16_t, uint32_t>> seen_;  // source port, initial sequence number
};

}  // namespace tna::testing

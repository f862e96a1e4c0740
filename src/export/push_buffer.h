#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace tna::export_ {

// One collection's remote write request, compressed, ready to send again as it is.
struct PendingRequest {
  std::string body;
  uint64_t samples = 0;
};

// Requests not yet taken by the receiver, oldest first, within a count and a byte bound, so
// memory stays flat however long the receiver is away: when a bound is passed, the oldest go.
class PushBuffer {
 public:
  PushBuffer(size_t max_requests, size_t max_bytes);

  // Appends `r`, then drops the oldest requests while a bound is passed (never `r` itself,
  // the newest); returns the samples dropped.
  uint64_t Add(PendingRequest r);

  bool empty() const { return requests_.empty(); }
  const PendingRequest& Oldest() const { return requests_.front(); }
  void PopOldest();

  size_t size() const { return requests_.size(); }
  size_t bytes() const { return bytes_; }
  uint64_t samples() const { return samples_; }

 private:
  const size_t max_requests_;
  const size_t max_bytes_;
  std::deque<PendingRequest> requests_;
  size_t bytes_ = 0;
  uint64_t samples_ = 0;
};

}  // namespace tna::export_

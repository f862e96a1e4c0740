/*
 * Keeps the queue and its running totals of bytes and samples in step as requests enter and leave.
 */
#include "export/push_buffer.h"

#include <utility>

namespace tna::export_ {

PushBuffer::PushBuffer(size_t max_requests, size_t max_bytes)
    : max_requests_(max_requests), max_bytes_(max_bytes) {}

uint64_t PushBuffer::Add(PendingRequest r) {
  bytes_ += r.body.size();
  samples_ += r.samples;
  requests_.push_back(std::move(r));
  uint64_t dropped = 0;
  // With a limit of 30, the 31st request pushes out one.
  while (requests_.size() > 1 && (requests_.size() > max_requests_ || bytes_ > max_bytes_)) {
    dropped += requests_.front().samples;
    PopOldest();
  }
  return dropped;
}

// The buffer must not be empty.
void PushBuffer::PopOldest() {
  bytes_ -= requests_.front().body.size();
  samples_ -= requests_.front().samples;
  requests_.pop_front();
}

}  // namespace tna::export_

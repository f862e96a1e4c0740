#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "config/config.h"
#include "export/push_buffer.h"
#include "export/series.h"

namespace tna::export_ {

// The push buffer's bounds: 30 collections (half an hour at the default interval) and
// 128 KiB of compressed requests, whichever comes first. Past them the oldest go, counted.
inline constexpr size_t kMaxPendingRequests = 30;
inline constexpr size_t kMaxPendingBytes = 128 * 1024;
// Limit of one push, answer included, as for a delivery to the collector.
inline constexpr std::chrono::seconds kPushLimit{15};

// Prometheus remote write 1.0: one request per collection (protobuf, snappy-compressed),
// POSTed through the process's HTTP transport with the configured credentials. Requests the
// receiver did not take wait in a bounded buffer and go first, oldest first, at the next push.
// One caller at a time.
class RemoteWriter {
 public:
  explicit RemoteWriter(const config::RemoteWriteConfig& cfg,
                        size_t max_requests = kMaxPendingRequests,
                        size_t max_bytes = kMaxPendingBytes);

  // Encodes and compresses the set into the buffer.
  void Add(const SeriesSet& set);

  // Sends the buffered requests oldest first. A 2xx answer takes a request. Any other answer
  // but 5xx and 429 refuses it for good (Prometheus answers 400 for samples too old or out of
  // order): it is dropped and counted. No answer, 5xx or 429 ends the push there, keeping the
  // request and those after it for the next push. Returns the first failure or refusal, in a
  // text that never holds the credentials; nothing is sent on an ended context.
  base::Error Push(const base::Context& ctx);

  RemoteWriteFigures Figures() const;
  size_t pending_bytes() const { return buffer_.bytes(); }

 private:
  std::string url_;
  std::string authorization_;  // the Authorization header's value; empty without credentials
  PushBuffer buffer_;
  RemoteWriteFigures figures_;
};

}  // namespace tna::export_

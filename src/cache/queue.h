#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "model/payload.h"

namespace tna::cache {

// A first-in, first-out store of undelivered payloads in one JSON-lines file. Nothing is
// kept in memory between calls, and every pass over the file holds one record at a time;
// one process per file is assumed.
class Queue {
 public:
  using SendFn = std::function<base::Error(const base::Context&, const model::Payload&)>;

  Queue() = default;
  explicit Queue(std::string path) : path_(std::move(path)) {}

  // Appends one record.
  base::Error Enqueue(const model::Payload& payload) const;
  // Number of readable records; 0 when the file cannot be read.
  int64_t Len() const;
  // Sends every record in order, keeps those that failed, and returns the number sent.
  std::pair<int64_t, base::Error> Flush(const base::Context& ctx, const SendFn& send) const;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace tna::cache

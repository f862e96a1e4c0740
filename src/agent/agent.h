#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "api/client.h"
#include "base/context.h"
#include "base/error.h"
#include "cache/queue.h"
#include "config/config.h"
#include "model/payload.h"

namespace tna::agent {

// What one delivery did.
struct SendReport {
  bool ServerEnabled = false;
  bool ServerOnline = false;
  bool Queued = false;
  int64_t QueueDepth = 0;
  int64_t SentCached = 0;
  base::Error Error;
};

// What one collection cycle produced.
struct CycleResult {
  model::Payload Payload;
  // When the collection ended, before any delivery.
  std::chrono::system_clock::time_point Collected;
  // The delivery's report, when the cycle delivered.
  std::optional<SendReport> Report;
};

// The agent: configuration with the effective identifier, API client and cache queue.
// Built once; every operation works on it without changing it. Every mode runs its
// collections through Cycle: the loop and once modes by Run and RunOnce, the dashboard itself.
class Agent {
 public:
  // Resolves the identifier (identifier.h) and builds the client and the queue.
  static Agent New(config::Config cfg);

  // One collection: identity, the probes in configuration order, the time stamp, the system
  // metrics. Never fails; every failure is inside the payload.
  model::Payload Collect(const base::Context& stop) const;
  // Collect, then SendWithCache when `deliver` is set. Logs nothing.
  CycleResult Cycle(const base::Context& stop, bool deliver) const;
  // One cycle with delivery; logs a queued payload. The error is the report's when delivery
  // went wrong without queueing.
  base::Error RunOnce(const base::Context& stop) const;
  // RunOnce at once and then once per interval, until `stop` ends; logs cycle errors.
  base::Error Run(const base::Context& stop) const;

  // Delivers the cached payloads, then `payload`; a payload that cannot be sent is cached.
  // Never fails as a call: the outcome is the report.
  SendReport SendWithCache(const base::Context& stop, const model::Payload& payload) const;
  // One attempt with the API client.
  base::Error Send(const base::Context& stop, const model::Payload& payload) const;

 private:
  config::Config cfg_;
  api::Client client_;
  cache::Queue queue_;
};

}  // namespace tna::agent

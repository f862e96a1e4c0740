#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "api/client.h"
#include "base/context.h"
#include "base/error.h"
#include "cache/queue.h"
#include "collector/internet_lookup.h"
#include "config/config.h"
#include "diagnosis/diagnoser.h"
#include "export/exporter.h"
#include "history/settings.h"
#include "model/payload.h"

namespace tna::history {
class Writer;
}

namespace tna::agent {

// What one delivery did.
struct SendReport {
  bool ServerEnabled = false;
  bool ServerOnline = false;
  bool Queued = false;  // the new payload went to the cache (false when even that failed)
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
  // The collection's series in Prometheus's text form, when asked for.
  std::string Metrics;
};

// The agent: configuration with the effective identifier, API client, cache queue and exports.
// Built once; every operation works on it without changing it. Every mode runs its
// collections through Cycle: the loop and once modes by Run and RunOnce, the dashboard itself.
class Agent {
 public:
  // Resolves the identifier (identifier.h) and builds the client and the queue.
  static Agent New(config::Config cfg);

  // One collection: identity, the probes in configuration order, the time stamp, the system
  // metrics, then the diagnosis when it is on. Never fails; every failure is inside the
  // payload.
  model::Payload Collect(const base::Context& stop) const;
  // Collect, then SendWithCache when `deliver` is set, then Export and PushRemoteWrite. Logs
  // only a push that went wrong. `ready`, when given, gets the result before the push, so a
  // caller that shows it never waits for a remote write receiver. The collection goes to the
  // history once it is published (after `ready`), on the history's own thread.
  CycleResult Cycle(const base::Context& stop, bool deliver,
                    export_::Exposition exposition = export_::Exposition::kSkip,
                    const std::function<void(CycleResult&)>& ready = {}) const;
  // One cycle with delivery; logs a queued payload. The error is the report's when delivery
  // went wrong without queueing.
  base::Error RunOnce(const base::Context& stop) const;
  // RunOnce at once and then once per interval, until `stop` ends; logs cycle errors.
  base::Error Run(const base::Context& stop) const;

  // Delivers the cached payloads, then `payload`; a payload that cannot be sent is cached, and
  // one that cannot be cached either is reported lost ("payload lost: …"). Never fails as a
  // call: the outcome is the report.
  SendReport SendWithCache(const base::Context& stop, const model::Payload& payload) const;
  // One attempt with the API client.
  base::Error Send(const base::Context& stop, const model::Payload& payload) const;

  // After a collection and its delivery (`report` null when it was not delivered): counts the
  // delivery and builds the collection's Prometheus series, queued for remote write when that
  // is on and returned as exposition text when asked for.
  std::string Export(const model::Payload& payload, const SendReport* report,
                     export_::Exposition exposition) const;
  // Pushes what remote write has queued; no error when it is off or everything went out.
  base::Error PushRemoteWrite(const base::Context& stop) const;

  // Where the history is kept and for how long; nullopt when it is off.
  const std::optional<history::Settings>& HistorySettings() const { return history_settings_; }

 private:
  config::Config cfg_;
  // The collector's host name, whose routes tell whether a VPN carries the payloads.
  std::string collector_host_;
  api::Client client_;
  cache::Queue queue_;
  // Shared by every copy: its counters and remote write buffer live as long as the process.
  std::shared_ptr<export_::Exporter> exporter_;
  // Shared by every copy: the kept public-address answer and when to ask again.
  std::shared_ptr<collector::InternetLookup> internet_;
  // Shared likewise: the last traces and baselines; null when the diagnosis is off.
  std::shared_ptr<diagnosis::Diagnoser> diagnoser_;
  std::optional<history::Settings> history_settings_;
  // Shared by every copy, like the exporter.
  std::shared_ptr<history::Writer> history_;
};

}  // namespace tna::agent

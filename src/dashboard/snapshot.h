#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "agent/agent.h"
#include "base/error.h"
#include "model/payload.h"
#include "model/time.h"

namespace tna::dashboard {

// The latest collection as the dashboard serves it. The default value is the zero snapshot
// served before the first collection ends.
struct snapshotState {
  model::Payload Payload;
  std::string LastError;
  bool LastSentOK = false;
  bool ServerEnabled = false;
  bool ServerOnline = false;
  int64_t QueueDepth = 0;
  int64_t SentCached = 0;
  model::Time LocalTime;  // carries the local offset it is written with
  int64_t Collection = 0;
};

// A collection's snapshot before delivery: sent, online, enabled as `sendAPI`, counts zero.
snapshotState NewSnapshot(model::Payload payload, model::Time localTime, bool sendAPI);
// Takes the delivery outcome into the snapshot.
void ApplyReport(snapshotState& s, const agent::SendReport& report);

// The snapshot's JSON followed by a line feed, or the encoder's error.
base::Expected<std::string> EncodeSnapshot(const snapshotState& s);

// A snapshot as served: the record, its JSON text ("" when it could not be encoded) and the
// collection's series in Prometheus's text form ("" before the first collection).
struct PublishedSnapshot {
  snapshotState state;
  std::string json;
  std::string metrics;
};

// The current snapshot. A published snapshot is never changed, so readers take a reference
// under the shared lock and use it after the lock is gone. Each snapshot is encoded once,
// when it is published, outside the lock; every request then writes the same text.
class SnapshotStore {
 public:
  SnapshotStore();
  std::shared_ptr<const PublishedSnapshot> Get() const;
  // Numbers `s` one past the current snapshot and makes it the current one.
  void Publish(snapshotState s, std::string metrics = "");

 private:
  std::mutex publish_mu_;  // one publisher at a time, so numbers are never skipped or reused
  mutable std::shared_mutex mu_;
  std::shared_ptr<const PublishedSnapshot> current_;
};

}  // namespace tna::dashboard

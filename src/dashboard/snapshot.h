#pragma once

#include <cstdint>
#include <memory>
#include <shared_mutex>
#include <string>

#include "agent/agent.h"
#include "model/payload.h"
#include "model/time.h"
#include "platform/error.h"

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
Expected<std::string> EncodeSnapshot(const snapshotState& s);

// The current snapshot. A published snapshot is never changed, so readers take a reference
// under the shared lock and read it after the lock is gone.
class SnapshotStore {
 public:
  std::shared_ptr<const snapshotState> Get() const;
  // Numbers `s` one past the current snapshot and makes it the current one.
  void Publish(snapshotState s);

 private:
  mutable std::shared_mutex mu_;
  std::shared_ptr<const snapshotState> current_ = std::make_shared<const snapshotState>();
};

}  // namespace tna::dashboard

#include "dashboard/snapshot.h"

#include <mutex>
#include <utility>

#include "model/json.h"

namespace tna::dashboard {

snapshotState NewSnapshot(model::Payload payload, model::Time localTime, bool sendAPI) {
  snapshotState s;
  s.Payload = std::move(payload);
  s.LocalTime = localTime;
  s.LastSentOK = true;
  s.ServerEnabled = sendAPI;
  s.ServerOnline = true;
  return s;
}

void ApplyReport(snapshotState& s, const agent::SendReport& report) {
  s.LastError = report.Error;
  s.LastSentOK = report.ServerOnline && report.Error.empty();
  s.ServerEnabled = report.ServerEnabled;
  s.ServerOnline = report.ServerOnline;
  s.QueueDepth = report.QueueDepth;
  s.SentCached = report.SentCached;
}

Expected<std::string> EncodeSnapshot(const snapshotState& s) {
  std::string out;
  out.reserve(4096);
  model::JsonWriter w(out);
  w.BeginObject();
  w.Key("payload");
  model::WritePayload(w, s.Payload);
  if (!s.LastError.empty()) {
    w.Key("last_error");
    w.String(s.LastError);
  }
  w.Key("last_sent_ok");
  w.Bool(s.LastSentOK);
  w.Key("server_enabled");
  w.Bool(s.ServerEnabled);
  w.Key("server_online");
  w.Bool(s.ServerOnline);
  w.Key("queue_depth");
  w.Int(s.QueueDepth);
  w.Key("sent_cached");
  w.Int(s.SentCached);
  w.Key("local_time");
  w.TimeValue(s.LocalTime);
  w.Key("collection");
  w.Int(s.Collection);
  w.EndObject();
  if (Error err = w.error()) return Fail(std::move(err));
  out.push_back('\n');
  return out;
}

std::shared_ptr<const snapshotState> SnapshotStore::Get() const {
  std::shared_lock lock(mu_);
  return current_;
}

void SnapshotStore::Publish(snapshotState s) {
  // Built before the lock: the lock covers only the counter and the swap.
  auto next = std::make_shared<snapshotState>(std::move(s));
  std::unique_lock lock(mu_);
  next->Collection = current_->Collection + 1;
  std::shared_ptr<const snapshotState> old = std::exchange(current_, std::move(next));
  lock.unlock();
  // `old` is freed here, outside the lock, unless a reader still holds it.
}

}  // namespace tna::dashboard

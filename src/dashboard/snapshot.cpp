#include "dashboard/snapshot.h"

#include <utility>

#include "model/payload_encoder.h"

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
  s.LastError = report.Error.text();
  s.LastSentOK = report.ServerOnline && !report.Error;
  s.ServerEnabled = report.ServerEnabled;
  s.ServerOnline = report.ServerOnline;
  s.QueueDepth = report.QueueDepth;
  s.SentCached = report.SentCached;
}

base::Expected<std::string> EncodeSnapshot(const snapshotState& s) {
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
  if (base::Error err = w.error()) return base::Fail(std::move(err));
  out.push_back('\n');
  return out;
}

namespace {
std::shared_ptr<const PublishedSnapshot> Encoded(snapshotState s, std::string metrics = "") {
  auto published = std::make_shared<PublishedSnapshot>();
  if (auto json = EncodeSnapshot(s)) published->json = std::move(*json);
  published->state = std::move(s);
  published->metrics = std::move(metrics);
  return published;
}
}  // namespace

SnapshotStore::SnapshotStore() : current_(Encoded(snapshotState{})) {}

std::shared_ptr<const PublishedSnapshot> SnapshotStore::Get() const {
  std::shared_lock lock(mu_);
  return current_;
}

void SnapshotStore::Publish(snapshotState s, std::string metrics) {
  std::lock_guard publishing(publish_mu_);
  s.Collection = Get()->state.Collection + 1;
  auto next = Encoded(std::move(s), std::move(metrics));
  std::unique_lock lock(mu_);
  current_.swap(next);
  lock.unlock();
  // The replaced snapshot is freed here, outside the lock, unless a request still holds it.
}

}  // namespace tna::dashboard

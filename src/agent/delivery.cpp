#include "agent/agent.h"

namespace tna::agent {

base::Error Agent::Send(const base::Context& stop, const model::Payload& payload) const {
  return client_.Send(stop, payload);
}

SendReport Agent::SendWithCache(const base::Context& stop, const model::Payload& payload) const {
  SendReport report;
  report.ServerEnabled = client_.Enabled();
  report.ServerOnline = true;
  if (!report.ServerEnabled) {
    report.ServerOnline = false;
    report.QueueDepth = queue_.Len();
    return report;
  }

  // After a stop every remaining cached payload still gets its attempt, which fails at once:
  // a transfer begun on an ended context can only be abandoned, perhaps after the server got
  // the body, which would deliver the payload twice.
  auto [sent_cached, flush_err] =
      queue_.Flush(stop, [this](const base::Context& c, const model::Payload& p) {
        if (c.Done()) return c.Err();
        return Send(c, p);
      });
  report.SentCached = sent_cached;

  if (base::Error send_err = Send(stop, payload)) {
    report.ServerOnline = false;
    report.Queued = true;
    report.Error = send_err.text();
    if (base::Error cache_err = queue_.Enqueue(payload))
      report.Error += "; cache failed: " + cache_err.text();
    report.QueueDepth = queue_.Len();
    return report;
  }
  report.QueueDepth = queue_.Len();
  if (flush_err) report.Error = flush_err.text();
  return report;
}

}  // namespace tna::agent

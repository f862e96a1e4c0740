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

  // After a stop no cached payload is tried again: a transfer begun on an ended context can
  // only be abandoned, perhaps after the server got the body, which would deliver the payload
  // twice. The failed attempt ends the flush, as a collector that does not answer does.
  base::Error no_answer;
  auto [sent_cached, flush_err] =
      queue_.Flush(stop, [&](const base::Context& c, const model::Payload& p) {
        if (c.Done()) return c.Err();
        base::Error err = Send(c, p);
        if (err.kind() == base::ErrorKind::kNoAnswer) no_answer = err;
        return err;
      });
  report.SentCached = sent_cached;

  // A collector that did not answer a moment ago would keep the new payload waiting just as
  // long: it joins the backlog without an attempt, so a cycle waits for one send at most.
  if (base::Error send_err = no_answer ? no_answer : Send(stop, payload)) {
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

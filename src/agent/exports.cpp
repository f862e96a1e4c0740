/*
 * Hands a collection and its delivery to the exporter; without an exporter both methods do nothing
 * and report no error.
 */
#include "agent/agent.h"

namespace tna::agent {

std::string Agent::Export(const model::Payload& payload, const SendReport* report,
                          export_::Exposition exposition) const {
  if (!exporter_) return "";
  // A delivery without a configured collector did nothing to count.
  std::optional<export_::DeliveryOutcome> delivery;
  if (report && report->ServerEnabled) {
    // With 3 cached payloads sent, a delivered new one gives sent 4, failed false; a queued one
    // gives sent 3, failed true.
    delivery = export_::DeliveryOutcome{
        .sent = report->SentCached + (report->ServerOnline ? 1 : 0),
        .failed = !report->ServerOnline,
        .queue_depth = report->QueueDepth,
    };
  }
  return exporter_->Observe(payload, delivery ? &*delivery : nullptr, exposition);
}

base::Error Agent::PushRemoteWrite(const base::Context& stop) const {
  return exporter_ ? exporter_->Push(stop) : base::Error();
}

}  // namespace tna::agent

/*
 * Observe updates the delivery counters, builds the series once and gives that same set to the
 * remote write buffer and the text renderer. Push then sends what is buffered, so it must follow
 * Observe for a collection to go out at once.
 */
#include "export/exporter.h"

#include "export/exposition.h"

namespace tna::export_ {

Exporter::Exporter(const config::ExportConfig& cfg) {
  if (cfg.RemoteWrite) remote_write_ = std::make_unique<RemoteWriter>(*cfg.RemoteWrite);
}

std::string Exporter::Observe(const model::Payload& payload, const DeliveryOutcome* delivery,
                              Exposition exposition) {
  if (delivery) {
    DeliveryFigures& d = delivery_ ? *delivery_ : delivery_.emplace();
    d.payloads_sent += static_cast<uint64_t>(delivery->sent);
    if (delivery->failed) ++d.failures;
    d.queue_depth = delivery->queue_depth;
  }
  if (!remote_write_ && exposition == Exposition::kSkip) return "";

  Figures figures{.delivery = delivery_};
  // Read before Add below, so the pending samples reported leave out this collection's own
  // request.
  if (remote_write_) figures.remote_write = remote_write_->Figures();
  SeriesSet set = BuildSeries(payload, figures);
  if (remote_write_) remote_write_->Add(set);
  return exposition == Exposition::kRender ? RenderText(set) : "";
}

base::Error Exporter::Push(const base::Context& ctx) {
  return remote_write_ ? remote_write_->Push(ctx) : base::Error();
}

}  // namespace tna::export_

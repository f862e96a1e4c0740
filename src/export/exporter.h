#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "config/config.h"
#include "export/remote_write.h"
#include "export/series.h"
#include "model/payload.h"

namespace tna::export_ {

// What one delivery to the collector did.
struct DeliveryOutcome {
  int64_t sent = 0;     // payloads the collector accepted, cached ones included
  bool failed = false;  // the new payload was not accepted
  int64_t queue_depth = 0;
};

enum class Exposition { kSkip, kRender };

// The Prometheus exports of one agent process: the counters that live as long as the process,
// and remote write when it is configured. Fed after every collection by the one thread that
// collects.
class Exporter {
 public:
  explicit Exporter(const config::ExportConfig& cfg);

  // Counts the collection's delivery (null when it was not delivered) and builds its series
  // once: queued for remote write when that is on, and returned as exposition text when
  // asked for (else "").
  std::string Observe(const model::Payload& payload, const DeliveryOutcome* delivery,
                      Exposition exposition);

  // Pushes what remote write has queued; no error when it is off or all went out.
  base::Error Push(const base::Context& ctx);

  bool remote_write_on() const { return remote_write_ != nullptr; }

 private:
  std::optional<DeliveryFigures> delivery_;  // from the first delivery on
  std::unique_ptr<RemoteWriter> remote_write_;
};

}  // namespace tna::export_

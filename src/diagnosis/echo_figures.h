#pragma once

#include <cstdint>
#include <span>

#include "base/spread.h"

namespace tna::diagnosis {

// Fills the echo figures of `record` (a gateway test or a hop): `sent` echoes, of which those
// answered took `rtts_ms`; loss in percent, round trips with ping's mean and deviation.
template <class Record>
void FillEchoFigures(int64_t sent, std::span<const double> rtts_ms, Record& record) {
  record.Sent = sent;
  record.Received = static_cast<int64_t>(rtts_ms.size());
  record.PacketLoss =
      sent > 0 ? static_cast<double>(sent - record.Received) * 100 / static_cast<double>(sent) : 0;
  if (const auto spread = base::SpreadOf(rtts_ms)) {
    record.LatencyMS = spread->mean;
    record.MinLatencyMS = spread->min;
    record.MaxLatencyMS = spread->max;
    record.JitterMS = spread->deviation;
  }
}

}  // namespace tna::diagnosis

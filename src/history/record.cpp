#include "history/record.h"

#include <cmath>

namespace tna::history {

namespace {

constexpr std::array<std::string_view, kFigureCount> kNames = {
    "latency_ms",      "packet_loss",   "jitter_ms",       "response_time_ms",
    "connect_time_ms", "total_time_ms", "throughput_mbps", "loaded_latency_ms",
};

// Stored units per figure unit: microseconds per millisecond, hundredths of a percent,
// kilobits per megabit.
constexpr std::array<double, kFigureCount> kScale = {1000, 100, 1000, 1000, 1000, 1000, 1000, 1000};

std::optional<int64_t> Measured(int figure, double value) {
  if (!(value > 0) || !std::isfinite(value)) return std::nullopt;
  return ToStored(figure, value);
}

}  // namespace

std::string_view FigureName(int figure) { return kNames[figure]; }

int64_t ToStored(int figure, double value) { return std::llround(value * kScale[figure]); }
double FromStored(int figure, double stored) { return stored / kScale[figure]; }

CollectionRecord RecordOf(const model::Payload& payload, Delivery delivery) {
  CollectionRecord rec;
  rec.time = payload.Timestamp.seconds - model::Time::kUnixToInternal;
  rec.delivery = delivery;
  if (payload.Diagnosis) rec.verdict = payload.Diagnosis->Verdict.Layer;
  const auto& sys = payload.System;
  if (sys.CPU.Load1 > 0) rec.load_centi = std::llround(sys.CPU.Load1 * 100);
  if (sys.Memory.UsedBytes > 0) rec.memory_used = static_cast<int64_t>(sys.Memory.UsedBytes);
  if (sys.Memory.AllocBytes > 0) rec.agent_memory = static_cast<int64_t>(sys.Memory.AllocBytes);
  if (!payload.Results) return rec;
  rec.results.reserve(payload.Results->size());
  for (const model::Result& r : *payload.Results) {
    ResultFigures f{.type = r.Type, .name = r.Name, .target = r.Target, .success = r.Success};
    f.values[kLatency] = Measured(kLatency, r.LatencyMS);
    // A ping always measures its loss, 0 included.
    if (r.Type == "ping" && std::isfinite(r.PacketLoss) && r.PacketLoss >= 0)
      f.values[kPacketLoss] = ToStored(kPacketLoss, r.PacketLoss);
    f.values[kJitter] = Measured(kJitter, r.JitterMS);
    f.values[kResponseTime] = Measured(kResponseTime, r.ResponseTimeMS);
    f.values[kConnectTime] = Measured(kConnectTime, r.ConnectTimeMS);
    f.values[kTotalTime] = Measured(kTotalTime, r.TotalTimeMS);
    f.values[kThroughput] = Measured(kThroughput, r.ThroughputMbps);
    f.values[kLoadedLatency] = Measured(kLoadedLatency, r.LoadedLatencyMS);
    rec.results.push_back(std::move(f));
  }
  return rec;
}

}  // namespace tna::history

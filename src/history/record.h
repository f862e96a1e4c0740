#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/payload.h"

namespace tna::history {

// The figures a result may carry, kept under the result's member names.
enum Figure : int {
  kLatency,
  kPacketLoss,
  kJitter,
  kResponseTime,
  kConnectTime,
  kTotalTime,
  kThroughput,
  kLoadedLatency,
  kFigureCount,
};

// The result member each figure comes from ("latency_ms", ...).
std::string_view FigureName(int figure);

// Figures are stored as integers of a small unit: times in microseconds, loss in hundredths of
// a percent, throughput in kilobits per second; SQLite writes small integers in a few bytes.
int64_t ToStored(int figure, double value);
double FromStored(int figure, double stored);

// What delivery did with the collection.
enum class Delivery : int {
  kOff = 0,     // the mode does not deliver
  kSent = 1,    // the collector took it
  kQueued = 2,  // it went to the offline cache
};

// One result's figures, in their stored units.
struct ResultFigures {
  std::string type, name, target;
  bool success = false;
  std::array<std::optional<int64_t>, kFigureCount> values;
};

// One collection as the history keeps it.
struct CollectionRecord {
  int64_t time = 0;  // Unix seconds, UTC
  std::vector<ResultFigures> results;
  std::string verdict;                  // the diagnosis layer, "" when there was none
  std::optional<int64_t> load_centi;    // one-minute load average × 100
  std::optional<int64_t> memory_used;   // bytes of the host's memory in use
  std::optional<int64_t> agent_memory;  // bytes the agent itself holds
  Delivery delivery = Delivery::kOff;
};

// The record of a collection: a figure the result did not measure stays absent (a failed
// ping's 100 % loss is measured; its missing round trip is not).
CollectionRecord RecordOf(const model::Payload& payload, Delivery delivery);

}  // namespace tna::history

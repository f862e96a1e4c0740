#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/payload.h"

// The collection as Prometheus series: built once per collection, then written as the text of
// /metrics and as a remote write request. The namespace carries an underscore because
// `export` is a C++ keyword.
namespace tna::export_ {

enum class MetricKind { kGauge, kCounter };

// One metric name; every series points at one of the constants of series.cpp.
struct Family {
  std::string_view name;
  std::string_view help;
  MetricKind kind;
};

struct Label {
  std::string_view name;  // a constant
  std::string value;      // valid UTF-8, never empty
};

struct Series {
  const Family* family = nullptr;
  std::vector<Label> labels;  // sorted by name, each name once
  double value = 0;
};

// The series of one collection, grouped by family; families come in one fixed order, and no
// two series of a family share their labels.
struct SeriesSet {
  int64_t timestamp_ms = 0;  // the collection's time stamp, Unix milliseconds
  std::vector<Series> series;
};

// The collector deliveries of this process so far, and the last one's cache depth.
struct DeliveryFigures {
  int64_t queue_depth = 0;
  uint64_t payloads_sent = 0;
  uint64_t failures = 0;
};

// The remote write pushes of this process so far.
struct RemoteWriteFigures {
  uint64_t samples_sent = 0;
  uint64_t samples_refused = 0;   // the receiver answered 4xx (too old, malformed): dropped
  uint64_t samples_overflow = 0;  // pushed out of a full buffer: dropped
  uint64_t failures = 0;          // pushes that got no answer, 5xx or 429: kept for later
  uint64_t pending_samples = 0;   // waiting in the buffer
};

struct Figures {
  std::optional<DeliveryFigures> delivery;         // when the collection was delivered
  std::optional<RemoteWriteFigures> remote_write;  // when remote write is on
};

// The agent's version, as built.
std::string_view Version();

// The collection's series: probe results labelled by type, name and target; host figures;
// the given delivery and remote write figures; the collection time and the build. Every
// series carries the agent's identifier. A figure is in the set when the probe measured it:
// every figure of its type for a probe that succeeded, only the non-zero ones for a probe that
// failed (an absent figure is not a zero one). A result, disk or interface that repeats an
// earlier one's labels is left out: a series is written once per collection.
SeriesSet BuildSeries(const model::Payload& payload, const Figures& figures);

}  // namespace tna::export_

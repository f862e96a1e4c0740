#pragma once

#include <cstddef>
#include <vector>

#include "model/payload.h"

// Reading a trace as mtr users do: a router may answer its own echoes late or not at all
// (answering is the least of its work, and most rate-limit it), so loss or delay at one hop
// counts only when every hop after it shows it too.
namespace tna::diagnosis {

inline constexpr size_t kNoHop = static_cast<size_t>(-1);

// The loss that persists from hop `i` to the end: the smallest loss of that hop and every
// later one.
double PersistentLoss(const std::vector<model::PathHop>& hops, size_t i);

// The first hop from which loss over `percent` persists to the end; kNoHop when none.
size_t LossOnset(const std::vector<model::PathHop>& hops, double percent);

// The first answering hop from which every answering hop has an average round trip over
// `ms`; kNoHop when none (or when the last hop is below it). Silent hops tell nothing.
size_t LatencyOnset(const std::vector<model::PathHop>& hops, double ms);

// The hop marked as the provider's edge; kNoHop when none is.
size_t EdgeHop(const std::vector<model::PathHop>& hops);

}  // namespace tna::diagnosis

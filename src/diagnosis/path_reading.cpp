#include "diagnosis/path_reading.h"

#include <algorithm>

namespace tna::diagnosis {

double PersistentLoss(const std::vector<model::PathHop>& hops, size_t i) {
  double loss = 100;
  for (size_t j = i; j < hops.size(); ++j) loss = std::min(loss, hops[j].PacketLoss);
  return i < hops.size() ? loss : 0;
}

size_t LossOnset(const std::vector<model::PathHop>& hops, double percent) {
  // Scanned from the end: the onset is where the persisting loss last rose over the mark.
  size_t onset = kNoHop;
  double persisting = 100;
  for (size_t i = hops.size(); i-- > 0;) {
    persisting = std::min(persisting, hops[i].PacketLoss);
    if (persisting <= percent) break;
    onset = i;
  }
  return onset;
}

size_t LatencyOnset(const std::vector<model::PathHop>& hops, double ms) {
  size_t onset = kNoHop;
  for (size_t i = hops.size(); i-- > 0;) {
    if (hops[i].Received == 0) continue;
    if (hops[i].LatencyMS <= ms) break;
    onset = i;
  }
  return onset;
}

size_t EdgeHop(const std::vector<model::PathHop>& hops) {
  for (size_t i = 0; i < hops.size(); ++i) {
    if (hops[i].ProviderEdge) return i;
  }
  return kNoHop;
}

}  // namespace tna::diagnosis

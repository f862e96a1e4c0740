#include "collector/host_internal.h"

namespace tna::collector {

std::vector<model::DiskMetrics> diskMetrics() {
  model::DiskMetrics d;
  d.Path = "C:\\";
  d.Note = "windows disk metrics will be expanded after service smoke test";
  return {d};
}

}  // namespace tna::collector

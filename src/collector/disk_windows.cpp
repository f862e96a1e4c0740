#include "collector/disk.h"
#include "platform/sysinfo/sysinfo_windows.h"

namespace tna::collector {

std::vector<model::DiskMetrics> diskMetrics() {
  std::vector<model::DiskMetrics> out;
  for (const std::string& root : platform::FixedDrives()) {
    model::DiskMetrics d;
    d.Path = root;
    // A fixed drive that cannot be measured (a locked volume) stays listed, saying why.
    if (auto space = platform::StatFileSystem(root)) {
      d.TotalBytes = space->total;
      d.FreeBytes = space->available;
    } else {
      d.Note = space.error().text();
    }
    out.push_back(std::move(d));
  }
  return out;
}

}  // namespace tna::collector

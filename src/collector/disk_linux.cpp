#include <unordered_set>

#include "collector/disk.h"
#include "platform/sysinfo/sysinfo_linux.h"

namespace tna::collector {

std::vector<std::string> DiskMountPoints(const std::vector<platform::Mount>& mounts) {
  std::vector<std::string> out{"/"};
  std::unordered_set<std::string> seen;
  for (const platform::Mount& m : mounts)
    if (m.path == "/") seen.insert(m.source);
  for (const platform::Mount& m : mounts) {
    if (m.path == "/") continue;
    const bool block = m.source.starts_with("/dev/") && m.type != "squashfs";
    if (!block && m.type != "zfs") continue;
    if (!seen.insert(m.source).second) continue;  // the same device mounted again
    out.push_back(m.path);
  }
  return out;
}

std::vector<model::DiskMetrics> diskMetrics() {
  std::vector<model::DiskMetrics> out;
  auto mounts = platform::Mounts();
  const std::vector<std::string> points =
      DiskMountPoints(mounts ? *mounts : std::vector<platform::Mount>{});
  for (const std::string& path : points) {
    auto space = platform::StatFileSystem(path);
    if (!space) continue;
    model::DiskMetrics d;
    d.Path = path;
    d.TotalBytes = space->total;
    d.FreeBytes = space->available;
    out.push_back(std::move(d));
  }
  return out;
}

}  // namespace tna::collector

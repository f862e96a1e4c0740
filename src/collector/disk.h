#pragma once

#include <string>
#include <vector>

#include "model/payload.h"

namespace tna::platform {
struct Mount;
}  // namespace tna::platform

// The disks of the system metrics, one implementation per system (disk_linux.cpp,
// disk_windows.cpp).
namespace tna::collector {

std::vector<model::DiskMetrics> diskMetrics();

// Linux: mount points that count as disks: "/" first, then file systems on block devices
// (and ZFS datasets) in mount order, each device once; pseudo and image file systems skipped.
std::vector<std::string> DiskMountPoints(const std::vector<platform::Mount>& mounts);

}  // namespace tna::collector

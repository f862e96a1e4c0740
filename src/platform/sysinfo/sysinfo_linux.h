#pragma once

#ifndef __linux__
#error "Linux only: reads /proc and /sys"
#endif

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "platform/sysinfo/smbios.h"

// Linux only: host facts the kernel publishes under /proc and /sys.
namespace tna::platform {

// Logical processors this process may run on.
int ProcessorCount();

// The processor model from /proc/cpuinfo; empty when it names none.
std::string CPUModel();
std::string ParseCPUModel(std::string_view cpuinfo);

// The one-minute load average from /proc/loadavg.
std::optional<double> LoadAverage1();
std::optional<double> ParseLoadAverage1(std::string_view loadavg);

// Physical memory and the memory available for new work without swapping, in bytes, from
// /proc/meminfo.
struct MemoryInfo {
  uint64_t total = 0;
  uint64_t available = 0;
};
std::optional<MemoryInfo> ReadMemoryInfo();
std::optional<MemoryInfo> ParseMemInfo(std::string_view meminfo);

// Mounted file systems from /proc/self/mounts, in mount order.
struct Mount {
  std::string source;  // device or pseudo source ("/dev/vda1", "tmpfs", "server:/export")
  std::string path;    // mount point, octal escapes decoded
  std::string type;    // file-system type
};
base::Expected<std::vector<Mount>> Mounts();
std::vector<Mount> ParseMounts(std::string_view text);

// Size and space free for unprivileged users of the file system holding `path`, in bytes.
struct FileSystemSpace {
  uint64_t total = 0;
  uint64_t available = 0;
};
base::Expected<FileSystemSpace> StatFileSystem(const std::string& path);

// The machine's serial number from the firmware tables or the device tree, trimmed; empty
// when none can be read.
std::string SerialNumber();

// The machine's maker and product name from the firmware tables as the kernel publishes them
// for every user (sys_vendor and product_name in `dir`); empty where there are none.
SMBIOSSystem DMISystem(const std::string& dir = "/sys/class/dmi/id");

}  // namespace tna::platform

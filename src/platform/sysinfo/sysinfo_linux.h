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
#include "platform/sysinfo/sysinfo.h"

// Linux only: host facts the kernel publishes under /proc and /sys, beyond those of
// sysinfo.h, and the parsers of its files.
namespace tna::platform {

// Logical processors this process may run on.
int ProcessorCount();

// The processor model of /proc/cpuinfo (CPUModel); empty when it names none.
std::string ParseCPUModel(std::string_view cpuinfo);

// The one-minute load average from /proc/loadavg.
std::optional<double> LoadAverage1();
std::optional<double> ParseLoadAverage1(std::string_view loadavg);

// The memory figures of /proc/meminfo (ReadMemoryInfo).
std::optional<MemoryInfo> ParseMemInfo(std::string_view meminfo);

// Mounted file systems from /proc/self/mounts, in mount order.
struct Mount {
  std::string source;  // device or pseudo source ("/dev/vda1", "tmpfs", "server:/export")
  std::string path;    // mount point, octal escapes decoded
  std::string type;    // file-system type
};
base::Expected<std::vector<Mount>> Mounts();
std::vector<Mount> ParseMounts(std::string_view text);

// The machine's serial number from the firmware tables or the device tree, trimmed; empty
// when none can be read.
std::string SerialNumber();

// The machine's maker and product name from the firmware tables as the kernel publishes them
// for every user (sys_vendor and product_name in `dir`); empty where there are none.
SMBIOSSystem DMISystem(const std::string& dir = "/sys/class/dmi/id");

}  // namespace tna::platform

#pragma once

#ifndef _WIN32
#error "Windows only"
#endif

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "platform/sysinfo/smbios.h"

// Windows only: host facts the system gives through its API, its registry and the firmware
// tables it passes on. No program is started for any of them.
namespace tna::platform {

// The processor model as the system recorded it at start-up, trimmed; empty when missing.
std::string CPUModel();

// Physical memory the system can use and the part of it available without paging, in bytes.
struct MemoryInfo {
  uint64_t total = 0;
  uint64_t available = 0;
};
std::optional<MemoryInfo> ReadMemoryInfo();

// Root paths ("C:\") of the drives on fixed local disks: the system's drive first, then the
// others in letter order. Removable, network, optical and RAM drives are left out.
std::vector<std::string> FixedDrives();

// Size of the volume holding `path` and the space on it this account may use, in bytes.
struct FileSystemSpace {
  uint64_t total = 0;
  uint64_t available = 0;
};
base::Expected<FileSystemSpace> StatFileSystem(const std::string& path);

// The System Information names of the firmware's SMBIOS table; empty when the system passes
// no table on.
SMBIOSSystem FirmwareSystem();

}  // namespace tna::platform

#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.h"

// Host facts that every system gives in the same form, each from its own sources
// (sysinfo_linux.cpp, sysinfo_windows.cpp). What only one system has is in sysinfo_linux.h
// and sysinfo_windows.h.
namespace tna::platform {

// The processor model, trimmed; empty when the system names none.
std::string CPUModel();

// Physical memory the system can use and the part of it available for new work without
// swapping (paging), in bytes.
struct MemoryInfo {
  uint64_t total = 0;
  uint64_t available = 0;
};
std::optional<MemoryInfo> ReadMemoryInfo();

// Size of the file system (volume) holding `path` and the space on it this account may use, in
// bytes.
struct FileSystemSpace {
  uint64_t total = 0;
  uint64_t available = 0;
};
base::Expected<FileSystemSpace> StatFileSystem(const std::string& path);

}  // namespace tna::platform

#include <thread>

#include "collector/system.h"
#include "platform/sysinfo/sysinfo_windows.h"

namespace tna::collector {

// The system's own API, registry and firmware tables answer; only the serial number asks a
// command (PowerShell, then wmic). Windows keeps no load average, and its temperature sensors
// need administrator rights, so both stay empty.

int64_t ProcessorCount() {
  unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

std::string cpuModelName() { return platform::CPUModel(); }
std::string machineModelName() {
  const platform::SMBIOSSystem names = platform::FirmwareSystem();
  return MachineModelFrom(names.manufacturer, names.product);
}
double loadAverage1() { return 0; }
std::pair<double, std::string> temperature() { return {0, ""}; }
std::string serialNumber() { return BiosSerialNumber(); }

hostMemory HostMemoryFacts() {
  hostMemory m;
  auto info = platform::ReadMemoryInfo();
  if (!info) return m;
  m.PhysicalBytes = info->total;
  m.FreeBytes = info->available;
  // As on Linux: what the system could not hand out without paging.
  m.UsedBytes = info->total - info->available;
  return m;
}

}  // namespace tna::collector

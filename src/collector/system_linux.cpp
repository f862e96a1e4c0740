#include "collector/system.h"
#include "platform/sysinfo/sysinfo_linux.h"

namespace tna::collector {

// The kernel publishes these facts in files; no command is run for them.

int64_t ProcessorCount() { return platform::ProcessorCount(); }
std::string cpuModelName() { return platform::CPUModel(); }
std::string machineModelName() {
  const platform::SMBIOSSystem names = platform::DMISystem();
  return MachineModelFrom(names.manufacturer, names.product);
}
double loadAverage1() { return platform::LoadAverage1().value_or(0); }
// No temperature source is read on Linux.
std::pair<double, std::string> temperature() { return {0, ""}; }
std::string serialNumber() { return platform::SerialNumber(); }

hostMemory HostMemoryFacts() {
  hostMemory m;
  auto info = platform::ReadMemoryInfo();
  if (!info) return m;
  m.PhysicalBytes = info->total;
  m.FreeBytes = info->available;
  // What the system could not hand out without swapping is what users call used.
  m.UsedBytes = info->total - info->available;
  return m;
}

}  // namespace tna::collector

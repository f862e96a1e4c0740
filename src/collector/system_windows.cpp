#include <thread>

#include "collector/host_internal.h"

namespace tna::collector {

// Windows has none of the macOS commands; they are run all the same, fail, and leave the
// fields empty.

int64_t ProcessorCount() {
  unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

std::string cpuModelName() { return SysctlCPUModelName(); }
std::string machineModelName() { return SysctlMachineModelName(); }
double loadAverage1() { return SysctlLoadAverage1(); }
std::pair<double, std::string> temperature() { return OsxCPUTemperature(); }
std::string serialNumber() { return BiosSerialNumber(); }

hostMemory HostMemoryFacts() {
  hostMemory m;
  m.PhysicalBytes = SysctlPhysicalMemory();
  // No free-memory figure: used is reported as the whole (asking again, as physical does).
  m.UsedBytes = SysctlPhysicalMemory();
  return m;
}

}  // namespace tna::collector

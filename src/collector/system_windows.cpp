#include <thread>

#include "collector/host_internal.h"

namespace tna::collector {

// Windows has none of the macOS commands; they are run all the same, fail, and leave the
// fields empty.

int64_t processorCount() {
  unsigned n = std::thread::hardware_concurrency();
  return n > 0 ? n : 1;
}

std::string cpuModelName() { return sysctlCPUModelName(); }
std::string machineModelName() { return sysctlMachineModelName(); }
double loadAverage1() { return sysctlLoadAverage1(); }
std::pair<double, std::string> temperature() { return osxCPUTemperature(); }
std::string serialNumber() { return biosSerialNumber(); }

hostMemory hostMemoryFacts() {
  hostMemory m;
  m.PhysicalBytes = sysctlPhysicalMemory();
  // No free-memory figure: used is reported as the whole (asking again, as physical does).
  m.UsedBytes = sysctlPhysicalMemory();
  return m;
}

}  // namespace tna::collector

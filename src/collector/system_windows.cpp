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

std::string machineModelName() {
  const platform::SMBIOSSystem names = platform::FirmwareSystem();
  return MachineModelFrom(names.manufacturer, names.product);
}
double loadAverage1() { return 0; }
std::pair<double, std::string> temperature() { return {0, ""}; }
std::string serialNumber() { return BiosSerialNumber(); }

}  // namespace tna::collector

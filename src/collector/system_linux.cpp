#include "collector/system.h"
#include "platform/sysinfo/sysinfo_linux.h"

namespace tna::collector {

// The kernel publishes these facts in files; no command is run for them.

int64_t ProcessorCount() { return platform::ProcessorCount(); }
std::string machineModelName() {
  const platform::SMBIOSSystem names = platform::DMISystem();
  return MachineModelFrom(names.manufacturer, names.product);
}
double loadAverage1() { return platform::LoadAverage1().value_or(0); }
// No temperature source is read on Linux.
std::pair<double, std::string> temperature() { return {0, ""}; }
std::string serialNumber() { return platform::SerialNumber(); }

}  // namespace tna::collector

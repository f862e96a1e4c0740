#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/context.h"
#include "collector/internet_lookup.h"
#include "model/payload.h"

// System metrics: the portable part in system.cpp (and the macOS and Windows commands it can
// run), what each system reads in system_linux.cpp and system_windows.cpp.
namespace tna::collector {

// The system metrics block of a payload for a collection whose identity is `identity`, the
// internet block from `internet`. Never fails; what cannot be found stays empty.
// `collector_host` is the host the payloads go to (empty when none), whose routes tell
// whether a VPN carries them.
model::SystemMetrics SystemMetrics(const base::Context& ctx, InternetLookup& internet,
                                   const model::Identity& identity,
                                   const std::string& collector_host = "");

// Facts read from commands: macOS's sources (the Linux and Windows builds read their own
// systems' instead), and the BIOS serial number on Windows.
// Output of `sysctl -n name`, trimmed; empty when the command fails.
std::string sysctlString(const std::string& name);
// machdep.cpu.brand_string, else hw.model.
std::string SysctlCPUModelName();
std::string SysctlMachineModelName();
uint64_t SysctlPhysicalMemory();
double SysctlLoadAverage1();
// First number after an opening brace ("{ 1.52 1.10 0.98 }"), else 0.
double LoadAverageFromText(std::string_view text);
// osx-cpu-temp's reading and its source name; (0, "") when it cannot be had.
std::pair<double, std::string> OsxCPUTemperature();
double TemperatureFromText(std::string_view text, bool* found);
// PowerShell's BIOS query, else wmic.
std::string BiosSerialNumber();
// PowerShell's answer to the BIOS query: the text without the white space around it.
std::string SerialFromPowerShellOutput(std::string_view output);
// First line of wmic's answer that is not blank and not the "SerialNumber" header.
std::string SerialFromWmicOutput(std::string_view output);
// Command output as UTF-8: UTF-16LE (with or without its byte-order mark) is converted,
// anything else is returned unchanged.
std::string Utf8FromCommandOutput(std::string_view output);

// From the facts every system gives (platform/sysinfo/sysinfo.h).
struct hostMemory {
  uint64_t PhysicalBytes = 0;
  uint64_t FreeBytes = 0;
  uint64_t UsedBytes = 0;
};
std::string cpuModelName();
hostMemory HostMemoryFacts();

// What each system reads its own way.
int64_t ProcessorCount();
double loadAverage1();
std::pair<double, std::string> temperature();
std::string serialNumber();
std::string machineModelName();
// The machine model from the firmware's names: maker and product joined by a space, the
// product alone when it already starts with the maker's name, either alone when the other is
// missing.
std::string MachineModelFrom(std::string_view manufacturer, std::string_view product);
model::MachineInfo machineInfo();

}  // namespace tna::collector

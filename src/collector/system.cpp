#include "collector/system.h"

#include <charconv>
#include <chrono>
#include <regex>

#include "base/strings.h"
#include "base/utf8.h"
#include "collector/disk.h"
#include "collector/network.h"
#include "collector/util.h"
#include "platform/heap/process_memory.h"
#include "platform/process/process.h"
#include "platform/sysinfo/sysinfo.h"

namespace tna::collector {

namespace {

// No command may hold a collection for long; one that runs out leaves its field empty.
constexpr std::chrono::seconds kCommandLimit{10};

// Counted once, as the process starts.
const int64_t kProcessors = ProcessorCount();

platform::CommandResult Run(const std::string& program, const std::vector<std::string>& args) {
  return platform::RunCommand(base::Context::Background(), program, args,
                              platform::OutputMode::kStdoutOnly, kCommandLimit);
}

}  // namespace

std::string sysctlString(const std::string& name) {
  platform::CommandResult r = Run("sysctl", {"-n", name});
  if (r.error) return {};
  return std::string(base::Trim(r.output));
}

std::string SysctlCPUModelName() {
  std::string v = sysctlString("machdep.cpu.brand_string");
  return v.empty() ? sysctlString("hw.model") : v;
}

std::string SysctlMachineModelName() { return sysctlString("hw.model"); }

uint64_t SysctlPhysicalMemory() {
  std::string v = sysctlString("hw.memsize");
  if (v.empty()) return 0;
  std::string_view t = base::Trim(v);
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
  if (ec != std::errc() || end != t.data() + t.size()) return 0;
  return n;
}

double LoadAverageFromText(std::string_view text) {
  static const std::regex kPattern(R"(\{\s*([0-9.]+))");
  std::cmatch m;
  if (!SearchShort(text, kPattern, m)) return 0;
  return MatchedNumber(m, 1);
}

double SysctlLoadAverage1() {
  platform::CommandResult r = Run("sysctl", {"-n", "vm.loadavg"});
  if (r.error) return 0;
  return LoadAverageFromText(r.output);
}

double TemperatureFromText(std::string_view text, bool* found) {
  static const std::regex kPattern(R"(([0-9]+(?:\.[0-9]+)?))");
  std::cmatch m;
  *found = SearchShort(text, kPattern, m);
  if (!*found) return 0;
  return MatchedNumber(m, 1);
}

std::pair<double, std::string> OsxCPUTemperature() {
  auto path = platform::LookPath("osx-cpu-temp");
  if (!path) return {0, ""};
  platform::CommandResult r = Run(*path, {});
  if (r.error) return {0, ""};
  bool found = false;
  double v = TemperatureFromText(r.output, &found);
  if (!found) return {0, ""};
  return {v, "osx-cpu-temp"};
}

std::string Utf8FromCommandOutput(std::string_view output) {
  // wmic writes UTF-16LE into pipes; read as bytes, every character would carry a NUL.
  bool bom = output.size() >= 2 && output[0] == '\xff' && output[1] == '\xfe';
  bool nul_high = output.size() >= 2 && output[1] == '\0' && output[0] != '\0';
  if (!bom && !nul_high) return std::string(output);
  std::string out;
  size_t i = bom ? 2 : 0;
  for (; i + 1 < output.size(); i += 2) {
    char32_t c =
        static_cast<unsigned char>(output[i]) | (static_cast<unsigned char>(output[i + 1]) << 8);
    if (c >= 0xD800 && c <= 0xDBFF && i + 3 < output.size()) {
      char32_t lo = static_cast<unsigned char>(output[i + 2]) |
                    (static_cast<unsigned char>(output[i + 3]) << 8);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (lo - 0xDC00);
        i += 2;
      }
    }
    // A surrogate without its partner is written as U+FFFD.
    base::AppendUtf8(out, c);
  }
  return out;
}

std::string SerialFromPowerShellOutput(std::string_view output) {
  return std::string(base::Trim(output));
}

std::string SerialFromWmicOutput(std::string_view raw) {
  const std::string text = Utf8FromCommandOutput(raw);
  std::string_view output = text;
  while (true) {
    size_t nl = output.find('\n');
    std::string_view piece = base::Trim(output.substr(0, nl));
    if (!piece.empty() && !base::EqualFoldASCII(piece, "SerialNumber")) return std::string(piece);
    if (nl == std::string_view::npos) return {};
    output.remove_prefix(nl + 1);
  }
}

std::string BiosSerialNumber() {
  platform::CommandResult ps =
      Run("powershell", {"-NoProfile", "-Command", "(Get-CimInstance Win32_BIOS).SerialNumber"});
  // A successful query stands even when it printed nothing.
  if (!ps.error) return SerialFromPowerShellOutput(ps.output);
  platform::CommandResult wmic = Run("wmic", {"bios", "get", "serialnumber"});
  if (wmic.error) return {};
  return SerialFromWmicOutput(wmic.output);
}

std::string MachineModelFrom(std::string_view manufacturer, std::string_view product) {
  manufacturer = base::Trim(manufacturer);
  product = base::Trim(product);
  if (manufacturer.empty()) return std::string(product);
  if (product.empty()) return std::string(manufacturer);
  // "HP" and "HP EliteBook 840 G8": the maker is not named twice.
  if (product.size() >= manufacturer.size() &&
      base::EqualFoldASCII(product.substr(0, manufacturer.size()), manufacturer) &&
      (product.size() == manufacturer.size() || product[manufacturer.size()] == ' '))
    return std::string(product);
  return std::string(manufacturer) + " " + std::string(product);
}

std::string cpuModelName() { return platform::CPUModel(); }

hostMemory HostMemoryFacts() {
  hostMemory m;
  auto info = platform::ReadMemoryInfo();
  if (!info) return m;
  m.PhysicalBytes = info->total;
  m.FreeBytes = info->available;
  // What the system could not hand out without swapping (paging) is what users call used.
  m.UsedBytes = info->total - info->available;
  return m;
}

model::MachineInfo machineInfo() {
  model::MachineInfo m;
  auto [temp, source] = temperature();
  m.TemperatureC = temp;
  m.TempSource = std::move(source);
  m.SerialNumber = serialNumber();
  m.ModelName = machineModelName();
  return m;
}

model::SystemMetrics SystemMetrics(const base::Context& ctx, InternetLookup& internet,
                                   const model::Identity& identity,
                                   const std::string& collector_host) {
  model::SystemMetrics s;
  const platform::ProcessMemory pm = platform::ReadProcessMemory();
  s.CPU.Cores = kProcessors;
  s.CPU.LogicalCores = kProcessors;
  s.CPU.ModelName = cpuModelName();
  s.CPU.Load1 = loadAverage1();
  const hostMemory mem = HostMemoryFacts();
  s.Disks = diskMetrics();
  s.Network = networkStats(ctx, collector_host);
  s.Internet = internet.Lookup(ctx, identity, InternetLookup::Clock::now());
  s.Machine = machineInfo();

  s.Memory.AllocBytes = pm.alloc_bytes;
  s.Memory.TotalAllocBytes = pm.total_alloc_bytes;
  s.Memory.SysBytes = pm.sys_bytes;
  s.Memory.PhysicalBytes = mem.PhysicalBytes;
  s.Memory.FreeBytes = mem.FreeBytes;
  s.Memory.UsedBytes = mem.UsedBytes;
  return s;
}

}  // namespace tna::collector

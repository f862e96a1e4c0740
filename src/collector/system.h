#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "model/payload.h"
#include "platform/netif/netif.h"

// Host-fact gatherers behind Identity and SystemMetrics. Portable pieces live in identity,
// system, network and internet; what differs per system lives in the *_linux / *_windows
// units.
namespace tna::platform {
struct LinkFacts;
struct Mount;
}  // namespace tna::platform

namespace tna::collector {

using StringList = std::optional<std::vector<std::string>>;

// ---- identity ----
inline constexpr const char* kResolvConfPath = "/etc/resolv.conf";

std::string currentUserName();
// Addresses and hardware addresses of the interfaces that are up and not loopback.
std::pair<StringList, StringList> localNetworkIdentity();
std::pair<StringList, StringList> LocalNetworkIdentityFrom(
    const base::Expected<std::vector<platform::Interface>>& list);
StringList dnsServers();
StringList DnsServersFrom(const std::string& path);

// The name servers of resolver-file text that arrives in pieces of any size. One line is held
// at a time, and a line longer than 64 KiB ends the reading, so an endless line costs no more.
class ResolverLines {
 public:
  // Takes the next piece; false once the reading has ended.
  bool Feed(std::string_view piece);
  // The servers found, the last line's included when it has no line end.
  StringList Finish();

 private:
  std::string line_;
  StringList servers_;
  bool ended_ = false;
};

// ---- network ----
struct interfaceEnrichment {
  std::string HardwarePort;
  std::string Status;
  std::string Media;
  int64_t SpeedMbps = 0;
  std::string SpeedLabel;
  uint64_t BytesSent = 0;
  uint64_t BytesRecv = 0;
};
using enrichmentTable = std::unordered_map<std::string, interfaceEnrichment>;

std::vector<model::NetworkStats> networkStats();
std::vector<model::NetworkStats> NetworkStatsFrom(
    const base::Expected<std::vector<platform::Interface>>& list);
bool isPrimaryInterface(const model::NetworkStats& item);
std::vector<std::string> stringsFromFlags(std::string_view flags);
// Names of the set flags joined by "|", or "0".
std::string FlagText(unsigned flags);
// "1 Gbps", "2.5 Gbps", "100 Mbps"; empty for 0.
std::string SpeedLabel(int64_t mbps);
// Per system: empty on Windows.
enrichmentTable InterfaceEnrichmentTable(const std::vector<platform::Interface>& ifaces);
// Linux: the entry for one interface from the kernel's link facts.
interfaceEnrichment EnrichmentFromLink(const platform::Interface& itf,
                                       const platform::LinkFacts& link);

// ---- internet ----
inline constexpr const char* kIPInfoBaseURL = "http://ip-api.com";

// The keys asked of the IP-information service.
struct ipInfoAnswer {
  std::string status, message, query, isp, org;
};
// Decodes the first JSON value of the service's answer.
base::Expected<ipInfoAnswer> DecodeIPInfoAnswer(const std::string& body);

model::InternetInfo internetInfo(const base::Context& ctx);
model::InternetInfo InternetInfoFrom(const base::Context& ctx, const std::string& base_url);

// ---- system: portable command-based facts ----
// macOS's sources of the facts; the Linux and Windows builds read their own systems' instead.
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

// ---- system: per system ----
struct hostMemory {
  uint64_t PhysicalBytes = 0;
  uint64_t FreeBytes = 0;
  uint64_t UsedBytes = 0;
};

int64_t ProcessorCount();
std::string cpuModelName();
double loadAverage1();
hostMemory HostMemoryFacts();
std::vector<model::DiskMetrics> diskMetrics();
// Linux: mount points that count as disks: "/" first, then file systems on block devices
// (and ZFS datasets) in mount order, each device once; pseudo and image file systems skipped.
std::vector<std::string> DiskMountPoints(const std::vector<platform::Mount>& mounts);
std::pair<double, std::string> temperature();
std::string serialNumber();
std::string machineModelName();
// The machine model from the firmware's names: maker and product joined by a space, the
// product alone when it already starts with the maker's name, either alone when the other is
// missing.
std::string MachineModelFrom(std::string_view manufacturer, std::string_view product);
model::MachineInfo machineInfo();
// SystemMetrics with the IP-information service at `ip_info_base_url`.
model::SystemMetrics SystemMetricsWith(const base::Context& ctx,
                                       const std::string& ip_info_base_url);

}  // namespace tna::collector

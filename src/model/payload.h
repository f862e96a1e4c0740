#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/time.h"

namespace tna::model {

// Records of one collection. Field order is the JSON member order. A list held in
// std::optional is written as null when absent and [] when present but empty.

struct Result {
  std::string Type;
  std::string Name;
  std::string Target;
  bool Success = false;
  std::string Error;
  double LatencyMS = 0;
  double MinLatencyMS = 0;
  double MaxLatencyMS = 0;
  double PacketLoss = 0;
  double JitterMS = 0;
  double ResponseTimeMS = 0;
  double ConnectTimeMS = 0;
  double TotalTimeMS = 0;
  // Being integral, this accepts 200 when read back but not 200.0, which fails the whole record.
  int64_t HTTPStatusCode = 0;
  std::string ResolvedAddress;
  // Milliseconds, as its JSON name collection_elapsed_ms says.
  double CollectionElapsed = 0;
  int64_t BytesTransferred = 0;
  double ThroughputMbps = 0;
  std::string SpeedKind;
  double IdleLatencyMS = 0;
  double LoadedLatencyMS = 0;
  double LoadedJitterMS = 0;
  double ResponsivenessRPM = 0;

  bool operator==(const Result&) const = default;
};

struct Identity {
  std::string Hostname;
  std::string OS;
  std::string OSVersion;
  // An absent list and an empty one compare unequal, just as they are written differently.
  std::optional<std::vector<std::string>> LocalIPs;
  std::string DefaultGateway;
  std::optional<std::vector<std::string>> DNSServers;
  std::optional<std::vector<std::string>> MACAddresses;
  std::string AgentName;
  std::string AgentID;
  std::string UserName;
  std::optional<std::vector<std::string>> CollectionNotes;

  bool operator==(const Identity&) const = default;
};

struct CPUMetrics {
  int64_t Cores = 0;
  int64_t LogicalCores = 0;
  std::string ModelName;
  double Load1 = 0;

  bool operator==(const CPUMetrics&) const = default;
};

struct MemoryMetrics {
  uint64_t AllocBytes = 0;
  uint64_t TotalAllocBytes = 0;
  uint64_t SysBytes = 0;
  uint64_t PhysicalBytes = 0;
  uint64_t FreeBytes = 0;
  uint64_t UsedBytes = 0;

  bool operator==(const MemoryMetrics&) const = default;
};

struct DiskMetrics {
  std::string Path;
  uint64_t TotalBytes = 0;
  uint64_t FreeBytes = 0;
  std::string Note;

  bool operator==(const DiskMetrics&) const = default;
};

// The Wi-Fi association of an interface, as far as the system tells it.
struct WiFiLink {
  std::string SSID;   // the network's name as its bytes came
  std::string BSSID;  // the access point's address, "aa:bb:cc:dd:ee:ff"
  int64_t SignalDBM = 0;
  int64_t SignalQuality = 0;  // 0 to 100
  int64_t Channel = 0;
  std::string Band;  // "2.4 GHz", "5 GHz" or "6 GHz"
  std::string PHY;   // "802.11ax"
  double RxRateMbps = 0;
  double TxRateMbps = 0;
  // The system withheld the name and the access point because desktop programs may not use
  // the location.
  bool LocationDenied = false;

  bool operator==(const WiFiLink&) const = default;
};

struct NetworkStats {
  std::string Name;
  std::string HardwarePort;
  std::string MACAddress;
  int64_t MTU = 0;
  std::optional<std::vector<std::string>> Flags;
  std::optional<std::vector<std::string>> IPAddresses;
  std::string Status;
  std::string Media;
  int64_t SpeedMbps = 0;
  std::string SpeedLabel;
  uint64_t BytesSent = 0;
  uint64_t BytesRecv = 0;
  std::string CollectError;
  bool IsPrimaryGuess = false;
  bool VPN = false;
  std::optional<WiFiLink> WiFi;

  bool operator==(const NetworkStats&) const = default;
};

struct InternetInfo {
  std::string PublicIP;
  std::string ISP;
  std::string Org;
  std::string Error;
  // How old the kept answer is, in whole seconds; 0 when it was asked for this collection.
  int64_t AgeSeconds = 0;

  bool operator==(const InternetInfo&) const = default;
};

struct MachineInfo {
  std::string SerialNumber;
  double TemperatureC = 0;
  std::string TempSource;
  std::string ModelName;

  bool operator==(const MachineInfo&) const = default;
};

struct SystemMetrics {
  CPUMetrics CPU;
  MemoryMetrics Memory;
  std::optional<std::vector<DiskMetrics>> Disks;
  std::optional<std::vector<NetworkStats>> Network;
  InternetInfo Internet;
  MachineInfo Machine;

  bool operator==(const SystemMetrics&) const = default;
};

// The default gateway's answers to a few echoes of one collection.
struct GatewayTest {
  std::string Address;
  std::string Method;  // "icmp" or "udp"
  int64_t Sent = 0;
  int64_t Received = 0;
  double PacketLoss = 0;
  double LatencyMS = 0;
  double MinLatencyMS = 0;
  double MaxLatencyMS = 0;
  double JitterMS = 0;
  std::string Error;

  bool operator==(const GatewayTest&) const = default;
};

// One hop of a path trace: the address that answered at this hop limit, and its figures.
struct PathHop {
  int64_t TTL = 0;
  std::string Address;  // empty when no probe got an answer
  int64_t Sent = 0;
  int64_t Received = 0;
  double PacketLoss = 0;
  double LatencyMS = 0;
  double MinLatencyMS = 0;
  double MaxLatencyMS = 0;
  double JitterMS = 0;
  bool ProviderEdge = false;  // the first public address of the path

  bool operator==(const PathHop&) const = default;
};

// The last trace of the path toward one target, with when it ran.
struct PathTrace {
  std::string Name;     // the target's configured name
  std::string Target;   // its host
  std::string Address;  // the address traced
  model::Time Time;
  std::string Method;  // "icmp" or "udp"
  bool Reached = false;
  std::string Error;
  std::optional<std::vector<PathHop>> Hops;

  bool operator==(const PathTrace&) const = default;
};

// Where the collection's fault is: the first layer that fails.
struct Verdict {
  std::string Layer;  // "ok", "link", "local", "provider", "dns" or "destination"
  std::string Target;
  std::string Evidence;

  bool operator==(const Verdict&) const = default;
};

struct Diagnosis {
  std::optional<GatewayTest> Gateway;
  std::optional<std::vector<PathTrace>> Paths;
  model::Verdict Verdict;

  bool operator==(const Diagnosis&) const = default;
};

struct Payload {
  std::string AgentID;
  std::string AgentName;
  std::string Hostname;
  std::string UserName;
  std::string OS;
  std::string OSVersion;
  Time Timestamp;
  model::Identity Identity;
  SystemMetrics System;
  std::optional<std::vector<Result>> Results;
  std::optional<model::Diagnosis> Diagnosis;

  bool operator==(const Payload&) const = default;
};

// The architecture the agent was built for ("amd64"), which the records carry in their
// `OSVersion` member: it holds no version.
inline const std::string& BuildArchitecture(const Payload& p) { return p.OSVersion; }

}  // namespace tna::model

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "model/json_writer.h"
#include "model/payload.h"

// The wire form of every record, once: each record's members in JSON order, with the member
// name and whether it is left out when empty. The encoder and the decoder are both driven by
// these lists, so a member is added here in one line and cannot be written and read apart.
namespace tna::model {

// The omit rule of a member, as a type so that the writer decides it while being compiled.
// kOmitEmpty leaves the member out when it holds its type's empty value ("", 0, false, an
// absent or empty list, an absent optional record); only those types can have it. kAlways
// writes it always: "", 0, false, a list or an optional record as null when absent, a list as
// [] when empty.
struct Always {};
struct OmitEmpty {};
inline constexpr Always kAlways;
inline constexpr OmitEmpty kOmitEmpty;

// Schema<Record>::Members(record, visit) calls visit(JsonName, rule, field) for each member in
// wire order; `record` may be const. The visitor takes the name as JsonName, which checks at
// compile time that it needs no escapes.
template <class Record>
struct Schema;

template <class T>
concept Described = requires {
  sizeof(Schema<std::remove_const_t<T>>);
};

// Whether a member with kOmitEmpty is left out. NaN is not empty, so it reaches the
// writer and fails the record.
inline bool IsEmpty(const std::string& v) { return v.empty(); }
inline bool IsEmpty(bool v) { return !v; }
inline bool IsEmpty(int64_t v) { return v == 0; }
inline bool IsEmpty(uint64_t v) { return v == 0; }
inline bool IsEmpty(double v) { return v == 0; }
template <class T>
bool IsEmpty(const std::optional<std::vector<T>>& v) {
  return !v || v->empty();
}
template <class T>
bool IsEmpty(const std::optional<T>& v) {
  return !v;
}

template <>
struct Schema<Result> {
  static void Members(auto& r, auto&& visit) {
    visit("type", kAlways, r.Type);
    visit("name", kAlways, r.Name);
    visit("target", kAlways, r.Target);
    visit("success", kAlways, r.Success);
    visit("error", kOmitEmpty, r.Error);
    visit("latency_ms", kOmitEmpty, r.LatencyMS);
    visit("min_latency_ms", kOmitEmpty, r.MinLatencyMS);
    visit("max_latency_ms", kOmitEmpty, r.MaxLatencyMS);
    visit("packet_loss", kOmitEmpty, r.PacketLoss);
    visit("jitter_ms", kOmitEmpty, r.JitterMS);
    visit("response_time_ms", kOmitEmpty, r.ResponseTimeMS);
    visit("connect_time_ms", kOmitEmpty, r.ConnectTimeMS);
    visit("total_time_ms", kOmitEmpty, r.TotalTimeMS);
    visit("http_status_code", kOmitEmpty, r.HTTPStatusCode);
    visit("resolved_address", kOmitEmpty, r.ResolvedAddress);
    visit("collection_elapsed_ms", kOmitEmpty, r.CollectionElapsed);
    visit("bytes_transferred", kOmitEmpty, r.BytesTransferred);
    visit("throughput_mbps", kOmitEmpty, r.ThroughputMbps);
    visit("speed_kind", kOmitEmpty, r.SpeedKind);
    visit("idle_latency_ms", kOmitEmpty, r.IdleLatencyMS);
    visit("loaded_latency_ms", kOmitEmpty, r.LoadedLatencyMS);
    visit("loaded_jitter_ms", kOmitEmpty, r.LoadedJitterMS);
    visit("responsiveness_rpm", kOmitEmpty, r.ResponsivenessRPM);
  }
};

template <>
struct Schema<Identity> {
  static void Members(auto& r, auto&& visit) {
    visit("hostname", kAlways, r.Hostname);
    visit("os", kAlways, r.OS);
    visit("os_version", kAlways, r.OSVersion);
    visit("local_ips", kAlways, r.LocalIPs);
    visit("default_gateway", kOmitEmpty, r.DefaultGateway);
    visit("dns_servers", kAlways, r.DNSServers);
    visit("mac_addresses", kAlways, r.MACAddresses);
    visit("agent_name", kAlways, r.AgentName);
    visit("agent_id", kAlways, r.AgentID);
    visit("user_name", kOmitEmpty, r.UserName);
    visit("collection_notes", kOmitEmpty, r.CollectionNotes);
  }
};

template <>
struct Schema<CPUMetrics> {
  static void Members(auto& r, auto&& visit) {
    visit("cores", kAlways, r.Cores);
    visit("logical_cores", kOmitEmpty, r.LogicalCores);
    visit("model_name", kOmitEmpty, r.ModelName);
    visit("load_1", kOmitEmpty, r.Load1);
  }
};

template <>
struct Schema<MemoryMetrics> {
  static void Members(auto& r, auto&& visit) {
    visit("alloc_bytes", kAlways, r.AllocBytes);
    visit("total_alloc_bytes", kAlways, r.TotalAllocBytes);
    visit("sys_bytes", kAlways, r.SysBytes);
    visit("physical_bytes", kOmitEmpty, r.PhysicalBytes);
    visit("free_bytes", kOmitEmpty, r.FreeBytes);
    visit("used_bytes", kOmitEmpty, r.UsedBytes);
  }
};

template <>
struct Schema<DiskMetrics> {
  static void Members(auto& r, auto&& visit) {
    visit("path", kAlways, r.Path);
    visit("total_bytes", kOmitEmpty, r.TotalBytes);
    visit("free_bytes", kOmitEmpty, r.FreeBytes);
    visit("note", kOmitEmpty, r.Note);
  }
};

template <>
struct Schema<WiFiLink> {
  static void Members(auto& r, auto&& visit) {
    visit("ssid", kOmitEmpty, r.SSID);
    visit("bssid", kOmitEmpty, r.BSSID);
    visit("signal_dbm", kOmitEmpty, r.SignalDBM);
    visit("signal_quality", kOmitEmpty, r.SignalQuality);
    visit("channel", kOmitEmpty, r.Channel);
    visit("band", kOmitEmpty, r.Band);
    visit("phy", kOmitEmpty, r.PHY);
    visit("rx_rate_mbps", kOmitEmpty, r.RxRateMbps);
    visit("tx_rate_mbps", kOmitEmpty, r.TxRateMbps);
    visit("location_denied", kOmitEmpty, r.LocationDenied);
  }
};

template <>
struct Schema<NetworkStats> {
  static void Members(auto& r, auto&& visit) {
    visit("name", kAlways, r.Name);
    visit("hardware_port", kOmitEmpty, r.HardwarePort);
    visit("mac_address", kOmitEmpty, r.MACAddress);
    visit("mtu", kAlways, r.MTU);
    visit("flags", kAlways, r.Flags);
    visit("ip_addresses", kAlways, r.IPAddresses);
    visit("status", kOmitEmpty, r.Status);
    visit("media", kOmitEmpty, r.Media);
    visit("speed_mbps", kOmitEmpty, r.SpeedMbps);
    visit("speed_label", kOmitEmpty, r.SpeedLabel);
    visit("bytes_sent", kOmitEmpty, r.BytesSent);
    visit("bytes_recv", kOmitEmpty, r.BytesRecv);
    visit("collect_error", kOmitEmpty, r.CollectError);
    visit("is_primary_guess", kOmitEmpty, r.IsPrimaryGuess);
    visit("vpn", kOmitEmpty, r.VPN);
    visit("wifi", kOmitEmpty, r.WiFi);
  }
};

template <>
struct Schema<InternetInfo> {
  static void Members(auto& r, auto&& visit) {
    visit("public_ip", kOmitEmpty, r.PublicIP);
    visit("isp", kOmitEmpty, r.ISP);
    visit("org", kOmitEmpty, r.Org);
    visit("error", kOmitEmpty, r.Error);
    visit("age_seconds", kOmitEmpty, r.AgeSeconds);
  }
};

template <>
struct Schema<MachineInfo> {
  static void Members(auto& r, auto&& visit) {
    visit("serial_number", kOmitEmpty, r.SerialNumber);
    visit("temperature_c", kOmitEmpty, r.TemperatureC);
    visit("temp_source", kOmitEmpty, r.TempSource);
    visit("model_name", kOmitEmpty, r.ModelName);
  }
};

template <>
struct Schema<SystemMetrics> {
  static void Members(auto& r, auto&& visit) {
    visit("cpu", kAlways, r.CPU);
    visit("memory", kAlways, r.Memory);
    visit("disks", kAlways, r.Disks);
    visit("network", kAlways, r.Network);
    visit("internet", kAlways, r.Internet);
    visit("machine", kAlways, r.Machine);
  }
};

template <>
struct Schema<GatewayTest> {
  static void Members(auto& r, auto&& visit) {
    visit("address", kAlways, r.Address);
    visit("method", kOmitEmpty, r.Method);
    visit("sent", kAlways, r.Sent);
    visit("received", kAlways, r.Received);
    visit("packet_loss", kOmitEmpty, r.PacketLoss);
    visit("latency_ms", kOmitEmpty, r.LatencyMS);
    visit("min_latency_ms", kOmitEmpty, r.MinLatencyMS);
    visit("max_latency_ms", kOmitEmpty, r.MaxLatencyMS);
    visit("jitter_ms", kOmitEmpty, r.JitterMS);
    visit("error", kOmitEmpty, r.Error);
  }
};

template <>
struct Schema<PathHop> {
  static void Members(auto& r, auto&& visit) {
    visit("ttl", kAlways, r.TTL);
    visit("address", kOmitEmpty, r.Address);
    visit("sent", kAlways, r.Sent);
    visit("received", kAlways, r.Received);
    visit("packet_loss", kOmitEmpty, r.PacketLoss);
    visit("latency_ms", kOmitEmpty, r.LatencyMS);
    visit("min_latency_ms", kOmitEmpty, r.MinLatencyMS);
    visit("max_latency_ms", kOmitEmpty, r.MaxLatencyMS);
    visit("jitter_ms", kOmitEmpty, r.JitterMS);
    visit("provider_edge", kOmitEmpty, r.ProviderEdge);
  }
};

template <>
struct Schema<PathTrace> {
  static void Members(auto& r, auto&& visit) {
    visit("name", kAlways, r.Name);
    visit("target", kAlways, r.Target);
    visit("address", kOmitEmpty, r.Address);
    visit("time", kAlways, r.Time);
    visit("method", kOmitEmpty, r.Method);
    visit("reached", kOmitEmpty, r.Reached);
    visit("error", kOmitEmpty, r.Error);
    visit("hops", kOmitEmpty, r.Hops);
  }
};

template <>
struct Schema<Verdict> {
  static void Members(auto& r, auto&& visit) {
    visit("layer", kAlways, r.Layer);
    visit("target", kOmitEmpty, r.Target);
    visit("evidence", kAlways, r.Evidence);
  }
};

template <>
struct Schema<Diagnosis> {
  static void Members(auto& r, auto&& visit) {
    visit("gateway", kOmitEmpty, r.Gateway);
    visit("paths", kOmitEmpty, r.Paths);
    visit("verdict", kAlways, r.Verdict);
  }
};

template <>
struct Schema<Payload> {
  static void Members(auto& r, auto&& visit) {
    visit("agent_id", kAlways, r.AgentID);
    visit("agent_name", kAlways, r.AgentName);
    visit("hostname", kAlways, r.Hostname);
    visit("user_name", kOmitEmpty, r.UserName);
    visit("os", kAlways, r.OS);
    visit("os_version", kAlways, r.OSVersion);
    visit("timestamp", kAlways, r.Timestamp);
    visit("identity", kAlways, r.Identity);
    visit("system", kAlways, r.System);
    visit("results", kAlways, r.Results);
    visit("diagnosis", kOmitEmpty, r.Diagnosis);
  }
};

}  // namespace tna::model

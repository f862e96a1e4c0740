// The agent's first payload decoder, built on nlohmann/json, kept as the reference that the
// fast decoder must match record for record.
#pragma once

#include <limits>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "model/payload_decoder.h"
#include "model/time_text.h"

namespace tna::model::reference {

namespace detail {

using nlohmann::json;

// Where a value sits in the record, kept on the stack and turned into text only on failure.
struct Path {
  const Path* parent = nullptr;
  std::string_view key;  // empty for a list element
  size_t index = 0;

  Path Member(std::string_view k) const { return Path{this, k, 0}; }
  Path Element(size_t i) const { return Path{this, {}, i}; }

  std::string Text() const {
    std::string parent_text = parent ? parent->Text() : "";
    if (!key.empty())
      return parent_text.empty() ? std::string(key) : parent_text + "." + std::string(key);
    return parent_text + "[" + std::to_string(index) + "]";
  }
};

// Unwinds the whole decode; caught once in DecodePayload.
struct DecodeFailure {
  base::Error error;
};

[[noreturn]] inline void Reject(const Path& at, std::string_view expected, const json& got) {
  std::string what = got.is_number() ? "number " + got.dump() : got.type_name();
  throw DecodeFailure{base::Error("json: cannot decode " + at.Text() + ": expected " +
                                  std::string(expected) + ", got " + what)};
}

// The member's value, or nullptr when it is missing or null (both leave the field empty).
inline const json* Find(const json& obj, std::string_view key) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return nullptr;
  return &*it;
}

inline void Read(const json& v, const Path& at, std::string& out) {
  if (!v.is_string()) Reject(at, "a string", v);
  out = v.get_ref<const std::string&>();
}

inline void Read(const json& v, const Path& at, bool& out) {
  if (!v.is_boolean()) Reject(at, "a boolean", v);
  out = v.get<bool>();
}

inline void Read(const json& v, const Path& at, double& out) {
  if (!v.is_number()) Reject(at, "a number", v);
  // Always finite: the parser itself rejects literals that overflow a double.
  out = v.get<double>();
}

inline void Read(const json& v, const Path& at, int64_t& out) {
  if (v.is_number_integer() && !v.is_number_unsigned()) {
    out = v.get<int64_t>();
  } else if (v.is_number_unsigned() &&
             v.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    out = static_cast<int64_t>(v.get<uint64_t>());
  } else {
    Reject(at, "a signed 64-bit integer", v);
  }
}

inline void Read(const json& v, const Path& at, uint64_t& out) {
  if (v.is_number_unsigned()) {
    out = v.get<uint64_t>();
  } else if (v.is_number_integer() && v.get<int64_t>() >= 0) {
    out = static_cast<uint64_t>(v.get<int64_t>());
  } else {
    Reject(at, "an unsigned 64-bit integer", v);
  }
}

inline void Read(const json& v, const Path& at, Time& out) {
  if (!v.is_string()) Reject(at, "an RFC 3339 time string", v);
  auto t = ParseTime(v.get_ref<const std::string&>());
  if (!t)
    throw DecodeFailure{base::Error("json: cannot decode " + at.Text() + ": " + t.error().text())};
  out = *t;
}

inline void Read(const json& v, const Path& at, Result& out);
inline void Read(const json& v, const Path& at, Identity& out);
inline void Read(const json& v, const Path& at, CPUMetrics& out);
inline void Read(const json& v, const Path& at, MemoryMetrics& out);
inline void Read(const json& v, const Path& at, DiskMetrics& out);
inline void Read(const json& v, const Path& at, WiFiLink& out);
inline void Read(const json& v, const Path& at, NetworkStats& out);
inline void Read(const json& v, const Path& at, InternetInfo& out);
inline void Read(const json& v, const Path& at, MachineInfo& out);
inline void Read(const json& v, const Path& at, SystemMetrics& out);
inline void Read(const json& v, const Path& at, GatewayTest& out);
inline void Read(const json& v, const Path& at, PathHop& out);
inline void Read(const json& v, const Path& at, PathTrace& out);
inline void Read(const json& v, const Path& at, Verdict& out);
inline void Read(const json& v, const Path& at, Diagnosis& out);

template <class T>
inline void Read(const json& v, const Path& at, std::optional<std::vector<T>>& out) {
  if (!v.is_array()) Reject(at, "an array", v);
  auto& list = out.emplace();
  list.reserve(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    T& item = list.emplace_back();
    // A null element stays the element type's empty value.
    if (!v[i].is_null()) Read(v[i], at.Element(i), item);
  }
}

// An optional record: present once the member is there and not null.
template <class T>
inline void Read(const json& v, const Path& at, std::optional<T>& out) {
  Read(v, at, out.emplace());
}

// Fills `out` from member `key` of the object `obj` when that member is present and not null.
template <class T>
inline void Field(const json& obj, const Path& at, std::string_view key, T& out) {
  if (const json* v = Find(obj, key)) Read(*v, at.Member(key), out);
}

inline void RequireObject(const json& v, const Path& at) {
  if (!v.is_object()) Reject(at, "an object", v);
}

inline void Read(const json& v, const Path& at, Result& out) {
  RequireObject(v, at);
  Field(v, at, "type", out.Type);
  Field(v, at, "name", out.Name);
  Field(v, at, "target", out.Target);
  Field(v, at, "success", out.Success);
  Field(v, at, "error", out.Error);
  Field(v, at, "latency_ms", out.LatencyMS);
  Field(v, at, "min_latency_ms", out.MinLatencyMS);
  Field(v, at, "max_latency_ms", out.MaxLatencyMS);
  Field(v, at, "packet_loss", out.PacketLoss);
  Field(v, at, "jitter_ms", out.JitterMS);
  Field(v, at, "response_time_ms", out.ResponseTimeMS);
  Field(v, at, "connect_time_ms", out.ConnectTimeMS);
  Field(v, at, "total_time_ms", out.TotalTimeMS);
  Field(v, at, "http_status_code", out.HTTPStatusCode);
  Field(v, at, "resolved_address", out.ResolvedAddress);
  Field(v, at, "collection_elapsed_ms", out.CollectionElapsed);
  Field(v, at, "bytes_transferred", out.BytesTransferred);
  Field(v, at, "throughput_mbps", out.ThroughputMbps);
  Field(v, at, "speed_kind", out.SpeedKind);
  Field(v, at, "idle_latency_ms", out.IdleLatencyMS);
  Field(v, at, "loaded_latency_ms", out.LoadedLatencyMS);
  Field(v, at, "loaded_jitter_ms", out.LoadedJitterMS);
  Field(v, at, "responsiveness_rpm", out.ResponsivenessRPM);
}

inline void Read(const json& v, const Path& at, Identity& out) {
  RequireObject(v, at);
  Field(v, at, "hostname", out.Hostname);
  Field(v, at, "os", out.OS);
  Field(v, at, "os_version", out.OSVersion);
  Field(v, at, "local_ips", out.LocalIPs);
  Field(v, at, "default_gateway", out.DefaultGateway);
  Field(v, at, "dns_servers", out.DNSServers);
  Field(v, at, "mac_addresses", out.MACAddresses);
  Field(v, at, "agent_name", out.AgentName);
  Field(v, at, "agent_id", out.AgentID);
  Field(v, at, "user_name", out.UserName);
  Field(v, at, "collection_notes", out.CollectionNotes);
}

inline void Read(const json& v, const Path& at, CPUMetrics& out) {
  RequireObject(v, at);
  Field(v, at, "cores", out.Cores);
  Field(v, at, "logical_cores", out.LogicalCores);
  Field(v, at, "model_name", out.ModelName);
  Field(v, at, "load_1", out.Load1);
}

inline void Read(const json& v, const Path& at, MemoryMetrics& out) {
  RequireObject(v, at);
  Field(v, at, "alloc_bytes", out.AllocBytes);
  Field(v, at, "total_alloc_bytes", out.TotalAllocBytes);
  Field(v, at, "sys_bytes", out.SysBytes);
  Field(v, at, "physical_bytes", out.PhysicalBytes);
  Field(v, at, "free_bytes", out.FreeBytes);
  Field(v, at, "used_bytes", out.UsedBytes);
}

inline void Read(const json& v, const Path& at, DiskMetrics& out) {
  RequireObject(v, at);
  Field(v, at, "path", out.Path);
  Field(v, at, "total_bytes", out.TotalBytes);
  Field(v, at, "free_bytes", out.FreeBytes);
  Field(v, at, "note", out.Note);
}

inline void Read(const json& v, const Path& at, NetworkStats& out) {
  RequireObject(v, at);
  Field(v, at, "name", out.Name);
  Field(v, at, "hardware_port", out.HardwarePort);
  Field(v, at, "mac_address", out.MACAddress);
  Field(v, at, "mtu", out.MTU);
  Field(v, at, "flags", out.Flags);
  Field(v, at, "ip_addresses", out.IPAddresses);
  Field(v, at, "status", out.Status);
  Field(v, at, "media", out.Media);
  Field(v, at, "speed_mbps", out.SpeedMbps);
  Field(v, at, "speed_label", out.SpeedLabel);
  Field(v, at, "bytes_sent", out.BytesSent);
  Field(v, at, "bytes_recv", out.BytesRecv);
  Field(v, at, "collect_error", out.CollectError);
  Field(v, at, "is_primary_guess", out.IsPrimaryGuess);
  Field(v, at, "vpn", out.VPN);
  Field(v, at, "wifi", out.WiFi);
}

inline void Read(const json& v, const Path& at, WiFiLink& out) {
  RequireObject(v, at);
  Field(v, at, "ssid", out.SSID);
  Field(v, at, "bssid", out.BSSID);
  Field(v, at, "signal_dbm", out.SignalDBM);
  Field(v, at, "signal_quality", out.SignalQuality);
  Field(v, at, "channel", out.Channel);
  Field(v, at, "band", out.Band);
  Field(v, at, "phy", out.PHY);
  Field(v, at, "rx_rate_mbps", out.RxRateMbps);
  Field(v, at, "tx_rate_mbps", out.TxRateMbps);
  Field(v, at, "location_denied", out.LocationDenied);
}

inline void Read(const json& v, const Path& at, InternetInfo& out) {
  RequireObject(v, at);
  Field(v, at, "public_ip", out.PublicIP);
  Field(v, at, "isp", out.ISP);
  Field(v, at, "org", out.Org);
  Field(v, at, "error", out.Error);
  Field(v, at, "age_seconds", out.AgeSeconds);
}

inline void Read(const json& v, const Path& at, MachineInfo& out) {
  RequireObject(v, at);
  Field(v, at, "serial_number", out.SerialNumber);
  Field(v, at, "temperature_c", out.TemperatureC);
  Field(v, at, "temp_source", out.TempSource);
  Field(v, at, "model_name", out.ModelName);
}

inline void Read(const json& v, const Path& at, SystemMetrics& out) {
  RequireObject(v, at);
  Field(v, at, "cpu", out.CPU);
  Field(v, at, "memory", out.Memory);
  Field(v, at, "disks", out.Disks);
  Field(v, at, "network", out.Network);
  Field(v, at, "internet", out.Internet);
  Field(v, at, "machine", out.Machine);
}

inline void Read(const json& v, const Path& at, GatewayTest& out) {
  RequireObject(v, at);
  Field(v, at, "address", out.Address);
  Field(v, at, "method", out.Method);
  Field(v, at, "sent", out.Sent);
  Field(v, at, "received", out.Received);
  Field(v, at, "packet_loss", out.PacketLoss);
  Field(v, at, "latency_ms", out.LatencyMS);
  Field(v, at, "min_latency_ms", out.MinLatencyMS);
  Field(v, at, "max_latency_ms", out.MaxLatencyMS);
  Field(v, at, "jitter_ms", out.JitterMS);
  Field(v, at, "error", out.Error);
}

inline void Read(const json& v, const Path& at, PathHop& out) {
  RequireObject(v, at);
  Field(v, at, "ttl", out.TTL);
  Field(v, at, "address", out.Address);
  Field(v, at, "sent", out.Sent);
  Field(v, at, "received", out.Received);
  Field(v, at, "packet_loss", out.PacketLoss);
  Field(v, at, "latency_ms", out.LatencyMS);
  Field(v, at, "min_latency_ms", out.MinLatencyMS);
  Field(v, at, "max_latency_ms", out.MaxLatencyMS);
  Field(v, at, "jitter_ms", out.JitterMS);
  Field(v, at, "provider_edge", out.ProviderEdge);
}

inline void Read(const json& v, const Path& at, PathTrace& out) {
  RequireObject(v, at);
  Field(v, at, "name", out.Name);
  Field(v, at, "target", out.Target);
  Field(v, at, "address", out.Address);
  Field(v, at, "time", out.Time);
  Field(v, at, "method", out.Method);
  Field(v, at, "reached", out.Reached);
  Field(v, at, "error", out.Error);
  Field(v, at, "hops", out.Hops);
}

inline void Read(const json& v, const Path& at, Verdict& out) {
  RequireObject(v, at);
  Field(v, at, "layer", out.Layer);
  Field(v, at, "target", out.Target);
  Field(v, at, "evidence", out.Evidence);
}

inline void Read(const json& v, const Path& at, Diagnosis& out) {
  RequireObject(v, at);
  Field(v, at, "gateway", out.Gateway);
  Field(v, at, "paths", out.Paths);
  Field(v, at, "verdict", out.Verdict);
}

inline void Read(const json& v, const Path& at, Payload& out) {
  RequireObject(v, at);
  Field(v, at, "agent_id", out.AgentID);
  Field(v, at, "agent_name", out.AgentName);
  Field(v, at, "hostname", out.Hostname);
  Field(v, at, "user_name", out.UserName);
  Field(v, at, "os", out.OS);
  Field(v, at, "os_version", out.OSVersion);
  Field(v, at, "timestamp", out.Timestamp);
  Field(v, at, "identity", out.Identity);
  Field(v, at, "system", out.System);
  Field(v, at, "results", out.Results);
  Field(v, at, "diagnosis", out.Diagnosis);
}

}  // namespace detail

// Same contract as DecodePayload.
inline base::Expected<Payload> DecodePayload(std::string_view text) {
  using namespace detail;
  json doc;
  try {
    doc = json::parse(text.begin(), text.end());
  } catch (const json::exception& e) {
    return base::Fail(e.what());
  }
  Payload p;
  try {
    Read(doc, Path{nullptr, "payload", 0}, p);
  } catch (const DecodeFailure& f) {
    return base::Fail(f.error);
  }
  return p;
}

}  // namespace tna::model::reference

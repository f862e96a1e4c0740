#include "support/payloads.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "model/payload_decoder.h"
#include "support/files.h"

namespace tna::testing {

using model::DiskMetrics;
using model::Identity;
using model::NetworkStats;
using model::Payload;
using model::Result;
using model::SystemMetrics;
using model::Time;

namespace {

using Strings = std::vector<std::string>;

Result Probe(const char* type, const char* name, const char* target, bool ok) {
  Result r;
  r.Type = type;
  r.Name = name;
  r.Target = target;
  r.Success = ok;
  return r;
}

}  // namespace

Payload BusyDesktop() {
  Payload p;
  p.AgentID = "3f9a1c7e2b5d4a60";
  p.AgentName = "Recepcao - Loja Centro";
  p.Hostname = "LOJA-CENTRO-PC07";
  p.UserName = "atendimento";
  p.OS = "windows";
  p.OSVersion = "amd64";
  p.Timestamp = Time{1709618828 + Time::kUnixToInternal, 481273900, 0};

  Identity& id = p.Identity;
  id.Hostname = p.Hostname;
  id.OS = p.OS;
  id.OSVersion = p.OSVersion;
  id.LocalIPs = Strings{"192.168.10.47", "fe80::8d4c:2b1f:9e3a:51c7", "172.28.96.1", "10.8.0.6"};
  id.DNSServers = Strings{"192.168.10.1", "1.1.1.1", "8.8.8.8"};
  id.MACAddresses =
      Strings{"3c:52:82:4f:a1:09", "00:15:5d:e2:44:17", "02:50:41:00:00:01", "9c:b6:d0:7e:3a:c2"};
  id.AgentName = p.AgentName;
  id.AgentID = p.AgentID;
  id.UserName = p.UserName;

  SystemMetrics& s = p.System;
  s.CPU = {8, 16, "Intel(R) Core(TM) i7-10700 CPU @ 2.90GHz", 1.37};
  s.Memory = {3145728, 48234496, 12582912, 17054601216, 0, 11263787008};
  s.Disks = std::vector<DiskMetrics>{{"C:\\", 511101108224, 187633152000, ""}};
  const char* names[] = {"Ethernet",    "Wi-Fi",     "vEthernet (WSL)",
                         "OpenVPN TAP", "Bluetooth", "Loopback Pseudo-Interface 1"};
  auto& nets = s.Network.emplace();
  for (int i = 0; i < 6; ++i) {
    NetworkStats n;
    n.Name = names[i];
    n.HardwarePort = i == 1 ? "Wi-Fi" : "Ethernet";
    n.MACAddress = i == 5 ? "" : "3c:52:82:4f:a1:0" + std::to_string(i);
    n.MTU = i == 5 ? 1500 : 1500 - i * 8;
    n.Flags = i == 5 ? Strings{"up", "loopback", "multicast"}
                     : Strings{"up", "broadcast", "multicast", "running"};
    n.IPAddresses = Strings{"192.168.10." + std::to_string(40 + i) + "/24",
                            "fe80::8d4c:2b1f:9e3a:51c" + std::to_string(i) + "/64"};
    n.Status = i < 3 ? "active" : "inactive";
    n.Media = i == 0 ? "1000baseT <full-duplex>" : "";
    n.SpeedMbps = i == 0 ? 1000 : i == 1 ? 866 : 0;
    n.SpeedLabel = i == 0 ? "1 Gbps" : i == 1 ? "866 Mbps" : "";
    n.BytesSent = 1843921734ull * (i + 1);
    n.BytesRecv = 29384712993ull * (i + 1);
    n.IsPrimaryGuess = i == 0;
    nets.push_back(std::move(n));
  }
  s.Internet = {"201.17.134.88", "Claro NXT Telecomunicacoes Ltda", "AS28573 Claro NXT", ""};
  s.Machine = {"5CD0281XQ7", 0, "", "HP ProDesk 400 G7"};

  auto& rs = p.Results.emplace();
  Result r = Probe("ping", "Gateway", "192.168.10.1", true);
  r.LatencyMS = 1.245, r.MinLatencyMS = 0.873, r.MaxLatencyMS = 2.011,
  r.CollectionElapsed = 3041.562;
  rs.push_back(r);
  r = Probe("ping", "Cloudflare", "1.1.1.1", true);
  r.LatencyMS = 14.0625, r.MinLatencyMS = 12.481, r.MaxLatencyMS = 17.903, r.PacketLoss = 25,
  r.CollectionElapsed = 3127.114;
  rs.push_back(r);
  r = Probe("ping", "ERP", "erp.loja.example", false);
  r.Error = "100% packet loss", r.PacketLoss = 100, r.CollectionElapsed = 4012.87;
  rs.push_back(r);
  r = Probe("dns", "Google DNS", "www.google.com", true);
  r.ResponseTimeMS = 23.417, r.ResolvedAddress = "142.250.79.36";
  rs.push_back(r);
  r = Probe("dns", "Intranet", "intranet.loja.example", false);
  r.Error = "lookup intranet.loja.example: no such host", r.ResponseTimeMS = 8.902;
  rs.push_back(r);
  r = Probe("http", "Portal", "https://portal.loja.example/health?check=full&v=2", true);
  r.ConnectTimeMS = 31.204, r.TotalTimeMS = 187.655, r.HTTPStatusCode = 200;
  rs.push_back(r);
  r = Probe("http", "ERP web", "https://erp.loja.example/", false);
  r.Error = "Get \"https://erp.loja.example/\": context deadline exceeded",
  r.TotalTimeMS = 10000.412;
  rs.push_back(r);
  r = Probe("tcp", "SQL", "10.20.0.15:1433", true);
  r.ConnectTimeMS = 4.118;
  rs.push_back(r);
  r = Probe("speed", "Internet", "https://speed.example.net/25MB.bin", true);
  r.TotalTimeMS = 2874.331, r.HTTPStatusCode = 200, r.BytesTransferred = 26214400;
  r.ThroughputMbps = 26214400 * 8 / 2874.331 / 1000, r.SpeedKind = "internet";
  r.IdleLatencyMS = 18.412, r.LoadedLatencyMS = 96.75, r.LoadedJitterMS = 14.125;
  r.ResponsivenessRPM = 60'000 / r.LoadedLatencyMS;
  rs.push_back(r);
  r = Probe("speed", "File server", "http://10.20.0.9/speed/10MB.bin", true);
  r.TotalTimeMS = 912.006, r.HTTPStatusCode = 200, r.BytesTransferred = 10485760;
  r.ThroughputMbps = 10485760 * 8 / 912.006 / 1000, r.SpeedKind = "internal";
  r.IdleLatencyMS = 0.612, r.LoadedLatencyMS = 3.875, r.LoadedJitterMS = 0.94;
  r.ResponsivenessRPM = 60'000 / r.LoadedLatencyMS;
  rs.push_back(r);
  return p;
}

Payload FullPayload() {
  const std::string path = std::string(TNA_BROWSER_FIXTURES) + "/wifi-vpn.json";
  const auto doc = nlohmann::json::parse(Slurp(path), nullptr, false);
  auto p = doc.is_discarded() || !doc.contains("payload")
               ? base::Expected<Payload>(base::Fail(path + " is not a page fixture"))
               : model::DecodePayload(doc["payload"].dump());
  if (!p) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), p.error().text().c_str());
    std::abort();
  }
  return *p;
}

model::PathHop TracedHop(int64_t ttl, const std::string& address, double loss, double latency_ms,
                         bool provider_edge) {
  model::PathHop h;
  h.TTL = ttl;
  h.Address = address;
  h.Sent = 3;
  h.Received = loss >= 100 ? 0 : 3;
  h.PacketLoss = loss;
  h.LatencyMS = h.Received ? latency_ms : 0;
  h.ProviderEdge = provider_edge;
  return h;
}

model::Diagnosis FullDiagnosis(const char* layer) {
  model::Diagnosis d;
  d.Gateway = model::GatewayTest{.Address = "192.168.0.1",
                                 .Method = "icmp",
                                 .Sent = 4,
                                 .Received = 3,
                                 .PacketLoss = 25,
                                 .LatencyMS = 1.5,
                                 .MinLatencyMS = 1,
                                 .MaxLatencyMS = 2,
                                 .JitterMS = 0.4};
  model::PathTrace t;
  t.Name = "Cloudflare";
  t.Target = t.Address = "1.1.1.1";
  t.Method = "icmp";
  t.Reached = true;
  t.Hops.emplace();
  for (int ttl = 1; ttl <= 3; ++ttl) {
    model::PathHop h;
    h.TTL = ttl;
    h.Address = ttl == 1 ? "192.168.0.1" : ttl == 2 ? "203.0.113.1" : "1.1.1.1";
    h.Sent = h.Received = 3;
    h.LatencyMS = h.MinLatencyMS = h.MaxLatencyMS = 2.0 * ttl;
    h.ProviderEdge = ttl == 2;
    t.Hops->push_back(h);
  }
  d.Paths = std::vector<model::PathTrace>{t};
  d.Verdict = {.Layer = layer, .Evidence = "evidência"};
  return d;
}

}  // namespace tna::testing

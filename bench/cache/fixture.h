#pragma once

#include <string>

#include "model/payload_encoder.h"
#include "model/payload.h"
#include "support/files.h"

namespace tna::bench {

// A payload shaped like a real collection: identity, ten probe results, disks and
// interfaces; about 3.5 KB of JSON.
inline model::Payload SamplePayload(int n) {
  model::Payload p;
  p.AgentID = "bench-pc-" + std::to_string(n);
  p.AgentName = "office <3rd floor> & lab";
  p.Hostname = "bench-pc";
  p.UserName = "someone";
  p.OS = "linux";
  p.OSVersion = "amd64";
  p.Timestamp = model::Time{63'850'000'000 + n, 123'456'789, 0};
  p.Identity.Hostname = p.Hostname;
  p.Identity.OS = "linux";
  p.Identity.LocalIPs = std::vector<std::string>{"192.0.2.10", "fe80::1"};
  p.Identity.DNSServers = std::vector<std::string>{"192.0.2.53"};
  p.Identity.MACAddresses = std::vector<std::string>{"00:11:22:33:44:55", "0a:00:27:00:00:07"};
  p.Identity.AgentID = p.AgentID;
  std::vector<model::Result> results;
  for (int i = 0; i < 10; ++i) {
    model::Result r;
    r.Type = i % 2 ? "http" : "ping";
    r.Name = "target-" + std::to_string(i);
    r.Target = "https://example.test/" + std::to_string(i);
    r.Success = i != 3;
    r.Error = i == 3 ? "connect: connection refused" : "";
    r.LatencyMS = 12.345 + i;
    r.MinLatencyMS = 10.5;
    r.MaxLatencyMS = 20.25;
    r.JitterMS = 1.125;
    r.HTTPStatusCode = i % 2 ? 200 : 0;
    r.CollectionElapsed = 0.5;
    results.push_back(std::move(r));
  }
  p.Results = std::move(results);
  p.System.CPU = {8, 16, "Some CPU @ 3.00GHz", 0.75};
  p.System.Memory = {1u << 20, 1u << 24, 1u << 26, 16ull << 30, 8ull << 30, 8ull << 30};
  p.System.Disks = std::vector<model::DiskMetrics>{{"/", 500ull << 30, 200ull << 30, ""},
                                                   {"/home", 1000ull << 30, 900ull << 30, ""}};
  std::vector<model::NetworkStats> nics;
  for (int i = 0; i < 3; ++i) {
    model::NetworkStats s;
    s.Name = "eth" + std::to_string(i);
    s.MACAddress = "00:11:22:33:44:5" + std::to_string(i);
    s.MTU = 1500;
    s.Flags = std::vector<std::string>{"up", "broadcast", "multicast"};
    s.IPAddresses = std::vector<std::string>{"192.0.2." + std::to_string(10 + i) + "/24"};
    s.Status = "active";
    s.SpeedMbps = 1000;
    s.BytesSent = 123456789;
    s.BytesRecv = 987654321;
    nics.push_back(std::move(s));
  }
  p.System.Network = std::move(nics);
  return p;
}

// The cache file content for `n` records.
inline std::string CacheContent(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    (void)model::AppendPayload(out, SamplePayload(i));
    out.push_back('\n');
  }
  return out;
}

using tna::testing::ScratchDir;
using tna::testing::WriteText;

}  // namespace tna::bench

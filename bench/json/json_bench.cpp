// Encoding and decoding one representative payload, beside nlohmann/json's dump() and parse()
// of the same document, and the first decoder (nlohmann/json) that the tests keep as the
// reference.
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>
#include <simdjson.h>

#include "model/payload_encoder.h"
#include "model/payload_decoder.h"
#include "reference_decoder.h"

namespace tna::model {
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

// A busy office desktop: ten results of every kind, six interfaces, filled identity lists.
Payload Representative() {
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
  rs.push_back(r);
  r = Probe("speed", "File server", "http://10.20.0.9/speed/10MB.bin", true);
  r.TotalTimeMS = 912.006, r.HTTPStatusCode = 200, r.BytesTransferred = 10485760;
  r.ThroughputMbps = 10485760 * 8 / 912.006 / 1000, r.SpeedKind = "internal";
  rs.push_back(r);
  return p;
}

std::string RepresentativeText() {
  auto text = EncodePayload(Representative());
  if (!text) std::abort();
  return *text;
}

void BM_EncodePayload(benchmark::State& state) {
  Payload p = Representative();
  size_t bytes = 0;
  for (auto _ : state) {
    auto text = EncodePayload(p);
    bytes = text->size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_EncodePayload);

// The cache and the dashboard append into a buffer they keep.
void BM_AppendPayloadReusedBuffer(benchmark::State& state) {
  Payload p = Representative();
  std::string out;
  for (auto _ : state) {
    out.clear();
    benchmark::DoNotOptimize(AppendPayload(out, p));
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(out.size() * state.iterations()));
}
BENCHMARK(BM_AppendPayloadReusedBuffer);

void BM_NlohmannDump(benchmark::State& state) {
  nlohmann::json doc = nlohmann::json::parse(RepresentativeText());
  size_t bytes = 0;
  for (auto _ : state) {
    std::string text = doc.dump();
    bytes = text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes * state.iterations()));
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_NlohmannDump);

// `decode` turns the text into a payload; the result must equal the reference decoder's.
template <class Decode>
void DecodeWith(benchmark::State& state, Decode&& decode) {
  const std::string text = RepresentativeText();
  auto mine = decode(text);
  auto want = reference::DecodePayload(text);
  if (!mine || !want || *mine != *want) {
    state.SkipWithError("the decoders disagree");
    return;
  }
  for (auto _ : state) {
    auto p = decode(text);
    if (!p) state.SkipWithError(p.error().text().c_str());
    benchmark::DoNotOptimize(p);
  }
  state.SetBytesProcessed(static_cast<int64_t>(text.size() * state.iterations()));
}

// The first decoder: nlohmann/json's document, then the records filled from it.
void BM_ReferenceDecodePayload(benchmark::State& state) {
  DecodeWith(state, [](std::string_view t) { return reference::DecodePayload(t); });
}
BENCHMARK(BM_ReferenceDecodePayload);

// One-off decoding: a new parser per call.
void BM_DecodePayload(benchmark::State& state) {
  DecodeWith(state, [](std::string_view t) { return DecodePayload(t); });
}
BENCHMARK(BM_DecodePayload);

// The cache's reading: one decoder for every record of a pass.
void BM_PayloadDecoderKept(benchmark::State& state) {
  // The parser's kernel for this processor (SIMDJSON_FORCE_IMPLEMENTATION picks another).
  state.SetLabel(simdjson::get_active_implementation()->name());
  PayloadDecoder decoder;
  DecodeWith(state, [&](std::string_view t) { return decoder.Decode(t); });
}
BENCHMARK(BM_PayloadDecoderKept);

// The depth count: whether a record decodes, nothing built.
void BM_PayloadDecoderCheck(benchmark::State& state) {
  const std::string text = RepresentativeText();
  PayloadDecoder decoder;
  for (auto _ : state) {
    bool ok = decoder.Decodes(text);
    if (!ok) state.SkipWithError("does not decode");
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(static_cast<int64_t>(text.size() * state.iterations()));
}
BENCHMARK(BM_PayloadDecoderCheck);

// The parse step alone, which the reference decoder runs before filling the records.
void BM_NlohmannParse(benchmark::State& state) {
  std::string text = RepresentativeText();
  for (auto _ : state) {
    auto doc = nlohmann::json::parse(text);
    benchmark::DoNotOptimize(doc);
  }
  state.SetBytesProcessed(static_cast<int64_t>(text.size() * state.iterations()));
}
BENCHMARK(BM_NlohmannParse);

}  // namespace
}  // namespace tna::model

BENCHMARK_MAIN();

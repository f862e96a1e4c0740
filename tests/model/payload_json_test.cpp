#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "model/payload_encoder.h"
#include "model/payload_decoder.h"
#include "model/time_text.h"

namespace tna::model {
namespace {

using Strings = std::vector<std::string>;

Time At(int64_t unix_seconds, int32_t nanos = 0) {
  return Time{unix_seconds + Time::kUnixToInternal, nanos, 0};
}

// One collection with every block filled, every kind of result, and texts that need escapes.
Payload RichPayload() {
  Payload p;
  p.AgentID = "a1b2c3";
  p.AgentName = "Front desk <PC> & co";
  p.Hostname = "DESK-01";
  p.UserName = "maria";
  p.OS = "windows";
  p.OSVersion = "amd64";
  p.Timestamp = At(1709618828, 123456789);

  Identity& id = p.Identity;
  id.Hostname = "DESK-01";
  id.OS = "windows";
  id.OSVersion = "amd64";
  id.LocalIPs = Strings{"192.168.1.20", "fe80::1"};
  id.DNSServers = Strings{};
  id.MACAddresses = Strings{"00:11:22:33:44:55"};
  id.AgentName = p.AgentName;
  id.AgentID = p.AgentID;
  id.UserName = "maria";

  SystemMetrics& s = p.System;
  s.CPU = {8, 16, "Intel(R) Core(TM) i7", 0.75};
  s.Memory = {1048576, 5242880, 8388608, 17179869184, 0, std::numeric_limits<uint64_t>::max()};
  s.Disks = std::vector<DiskMetrics>{{"C:\\", 512110190592, 128027547648, ""}};
  NetworkStats eth{"Ethernet",
                   "Ethernet",
                   "00:11:22:33:44:55",
                   1500,
                   Strings{"up", "broadcast"},
                   Strings{"192.168.1.20/24"},
                   "active",
                   "",
                   1000,
                   "1 Gbps",
                   123,
                   456,
                   "",
                   true};
  NetworkStats lo;
  lo.Name = "lo";
  lo.MTU = 65536;
  lo.Flags = Strings{};
  lo.CollectError = "no counters";
  s.Network = std::vector<NetworkStats>{eth, lo};
  s.Internet = {"203.0.113.7", "Example ISP", "", "", 420};
  s.Machine = {"SN123", 45.5, "osx-cpu-temp", ""};

  auto& results = p.Results.emplace();
  Result r;
  r = {};
  r.Type = "ping", r.Name = "gateway", r.Target = "192.168.1.1", r.Success = true;
  r.LatencyMS = 1.234, r.MinLatencyMS = 0.9, r.MaxLatencyMS = 2.1, r.CollectionElapsed = 3012.456;
  results.push_back(r);
  r = {};
  r.Type = "ping", r.Name = "far", r.Target = "198.51.100.9", r.Success = true;
  r.LatencyMS = 40.1, r.MinLatencyMS = 38, r.MaxLatencyMS = 45.75, r.PacketLoss = 25,
  r.JitterMS = 2.5;
  r.CollectionElapsed = 3100;
  results.push_back(r);
  r = {};
  r.Type = "dns", r.Name = "resolver", r.Target = "example.test", r.Success = true;
  r.ResponseTimeMS = 4.321, r.ResolvedAddress = "192.0.2.10";
  results.push_back(r);
  r = {};
  r.Type = "dns", r.Name = "dns", r.Target = "nowhere.test",
  r.Error = "lookup nowhere.test: no such host";
  results.push_back(r);
  r = {};
  r.Type = "http", r.Name = "site", r.Target = "https://example.test/?a=1&b=2", r.Success = true;
  r.ConnectTimeMS = 12.5, r.TotalTimeMS = 80.25, r.HTTPStatusCode = 200;
  results.push_back(r);
  r = {};
  r.Type = "tcp", r.Name = "db", r.Target = "10.0.0.5:5432", r.Success = true,
  r.ConnectTimeMS = 0.3;
  results.push_back(r);
  r = {};
  r.Type = "speed", r.Name = "dl", r.Target = "https://example.test/10MB.bin", r.Success = true;
  r.TotalTimeMS = 898.1, r.HTTPStatusCode = 200, r.BytesTransferred = 10485760,
  r.ThroughputMbps = 93.40172433;
  r.SpeedKind = "internet";
  r.IdleLatencyMS = 4.25, r.LoadedLatencyMS = 87.5, r.LoadedJitterMS = 12.125;
  r.ResponsivenessRPM = 60'000 / 87.5;
  results.push_back(r);
  r = {};
  r.Type = "speed", r.Name = "lan", r.Target = "http://10.0.0.2/blob",
  r.Error = "context deadline exceeded";
  r.TotalTimeMS = 10000.5, r.HTTPStatusCode = 200, r.SpeedKind = "internal";
  results.push_back(r);
  return p;
}

constexpr std::string_view kRichJSON =
    R"({"agent_id":"a1b2c3","agent_name":"Front desk \u003cPC\u003e \u0026 co","hostname":"DESK-01",)"
    R"("user_name":"maria","os":"windows","os_version":"amd64","timestamp":"2024-03-05T06:07:08.123456789Z",)"
    R"("identity":{"hostname":"DESK-01","os":"windows","os_version":"amd64",)"
    R"("local_ips":["192.168.1.20","fe80::1"],"dns_servers":[],"mac_addresses":["00:11:22:33:44:55"],)"
    R"("agent_name":"Front desk \u003cPC\u003e \u0026 co","agent_id":"a1b2c3","user_name":"maria"},)"
    R"("system":{"cpu":{"cores":8,"logical_cores":16,"model_name":"Intel(R) Core(TM) i7","load_1":0.75},)"
    R"("memory":{"alloc_bytes":1048576,"total_alloc_bytes":5242880,"sys_bytes":8388608,)"
    R"("physical_bytes":17179869184,"used_bytes":18446744073709551615},)"
    R"("disks":[{"path":"C:\\","total_bytes":512110190592,"free_bytes":128027547648}],)"
    R"("network":[{"name":"Ethernet","hardware_port":"Ethernet","mac_address":"00:11:22:33:44:55","mtu":1500,)"
    R"("flags":["up","broadcast"],"ip_addresses":["192.168.1.20/24"],"status":"active","speed_mbps":1000,)"
    R"("speed_label":"1 Gbps","bytes_sent":123,"bytes_recv":456,"is_primary_guess":true},)"
    R"({"name":"lo","mtu":65536,"flags":[],"ip_addresses":null,"collect_error":"no counters"}],)"
    R"("internet":{"public_ip":"203.0.113.7","isp":"Example ISP","age_seconds":420},)"
    R"("machine":{"serial_number":"SN123","temperature_c":45.5,"temp_source":"osx-cpu-temp"}},)"
    R"("results":[)"
    R"({"type":"ping","name":"gateway","target":"192.168.1.1","success":true,"latency_ms":1.234,)"
    R"("min_latency_ms":0.9,"max_latency_ms":2.1,"collection_elapsed_ms":3012.456},)"
    R"({"type":"ping","name":"far","target":"198.51.100.9","success":true,"latency_ms":40.1,)"
    R"("min_latency_ms":38,"max_latency_ms":45.75,"packet_loss":25,"jitter_ms":2.5,"collection_elapsed_ms":3100},)"
    R"({"type":"dns","name":"resolver","target":"example.test","success":true,"response_time_ms":4.321,)"
    R"("resolved_address":"192.0.2.10"},)"
    R"({"type":"dns","name":"dns","target":"nowhere.test","success":false,)"
    R"("error":"lookup nowhere.test: no such host"},)"
    R"({"type":"http","name":"site","target":"https://example.test/?a=1\u0026b=2","success":true,)"
    R"("connect_time_ms":12.5,"total_time_ms":80.25,"http_status_code":200},)"
    R"({"type":"tcp","name":"db","target":"10.0.0.5:5432","success":true,"connect_time_ms":0.3},)"
    R"({"type":"speed","name":"dl","target":"https://example.test/10MB.bin","success":true,)"
    R"("total_time_ms":898.1,"http_status_code":200,"bytes_transferred":10485760,)"
    R"("throughput_mbps":93.40172433,"speed_kind":"internet","idle_latency_ms":4.25,)"
    R"("loaded_latency_ms":87.5,"loaded_jitter_ms":12.125,"responsiveness_rpm":685.7142857142857},)"
    R"({"type":"speed","name":"lan","target":"http://10.0.0.2/blob","success":false,)"
    R"("error":"context deadline exceeded","total_time_ms":10000.5,"http_status_code":200,"speed_kind":"internal"}]})";

// A payload whose every field is empty: what the dashboard shows before its first collection.
constexpr std::string_view kZeroJSON =
    R"({"agent_id":"","agent_name":"","hostname":"","os":"","os_version":"","timestamp":"0001-01-01T00:00:00Z",)"
    R"("identity":{"hostname":"","os":"","os_version":"","local_ips":null,"dns_servers":null,)"
    R"("mac_addresses":null,"agent_name":"","agent_id":""},)"
    R"("system":{"cpu":{"cores":0},"memory":{"alloc_bytes":0,"total_alloc_bytes":0,"sys_bytes":0},)"
    R"("disks":null,"network":null,"internet":{},"machine":{}},"results":null})";

std::string Encode(const Payload& p) {
  auto text = EncodePayload(p);
  EXPECT_TRUE(text) << text.error().text();
  return text ? *text : "";
}

TEST(PayloadJsonTest, RichPayloadText) { EXPECT_EQ(Encode(RichPayload()), kRichJSON); }

TEST(PayloadJsonTest, ZeroPayloadText) { EXPECT_EQ(Encode(Payload{}), kZeroJSON); }

TEST(PayloadJsonTest, AppendAddsToWhatIsThere) {
  std::string out = "x";
  EXPECT_FALSE(AppendPayload(out, Payload{}));
  EXPECT_EQ(out, "x" + std::string(kZeroJSON));
}

// Lists held in std::optional: absent is null, present but empty is [], and the one optional
// list member disappears in both cases.
TEST(PayloadJsonTest, ListStates) {
  struct Case {
    const char* name;
    void (*fill)(Payload&);
    const char* want;  // a fragment of the text
    const char* not_want;
  } cases[] = {
      {"results empty", [](Payload& p) { p.Results.emplace(); }, R"("results":[]})", nullptr},
      {"local_ips empty", [](Payload& p) { p.Identity.LocalIPs.emplace(); }, R"("local_ips":[],)",
       nullptr},
      {"notes absent", [](Payload&) {}, nullptr, "collection_notes"},
      {"notes empty", [](Payload& p) { p.Identity.CollectionNotes.emplace(); }, nullptr,
       "collection_notes"},
      {"notes filled", [](Payload& p) { p.Identity.CollectionNotes = Strings{"n"}; },
       R"("agent_id":"","collection_notes":["n"]},)", nullptr},
      {"gateway filled", [](Payload& p) { p.Identity.DefaultGateway = "192.168.1.1"; },
       R"("local_ips":null,"default_gateway":"192.168.1.1","dns_servers":null,)", nullptr},
      {"interface lists absent",
       [](Payload& p) { p.System.Network = std::vector<NetworkStats>(1); },
       R"("network":[{"name":"","mtu":0,"flags":null,"ip_addresses":null}],)", nullptr},
      {"disk with path only",
       [](Payload& p) {
         p.System.Disks = std::vector<DiskMetrics>{{"/", 0, 0, ""}};
       },
       R"("disks":[{"path":"/"}],)", nullptr},
      {"empty result", [](Payload& p) { p.Results = std::vector<Result>(1); },
       R"("results":[{"type":"","name":"","target":"","success":false}]})", nullptr},
  };
  for (const auto& c : cases) {
    Payload p;
    c.fill(p);
    std::string text = Encode(p);
    if (c.want) {
      EXPECT_NE(text.find(c.want), std::string::npos) << c.name << ": " << text;
    }
    if (c.not_want) {
      EXPECT_EQ(text.find(c.not_want), std::string::npos) << c.name << ": " << text;
    }
  }
}

TEST(PayloadJsonTest, NonFiniteFloatFailsTheWholeRecord) {
  struct Case {
    void (*spoil)(Payload&);
    const char* want;
  } cases[] = {
      {[](Payload& p) { (*p.Results)[0].LatencyMS = std::numeric_limits<double>::quiet_NaN(); },
       "json: unsupported value: NaN"},
      {[](Payload& p) { p.System.Machine.TemperatureC = -std::numeric_limits<double>::infinity(); },
       "json: unsupported value: -Inf"},
      {[](Payload& p) { p.System.CPU.Load1 = std::numeric_limits<double>::infinity(); },
       "json: unsupported value: +Inf"},
  };
  for (const auto& c : cases) {
    Payload p = RichPayload();
    c.spoil(p);
    auto text = EncodePayload(p);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error().text(), c.want);
  }
}

TEST(PayloadJsonTest, RoundTrip) {
  for (std::string_view text : {kRichJSON, kZeroJSON}) {
    auto p = DecodePayload(text);
    ASSERT_TRUE(p) << p.error().text();
    EXPECT_EQ(Encode(*p), text);
  }
  auto decoded = DecodePayload(kRichJSON);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, RichPayload());

  // Every member present, so that each one the writer names is read back under that name.
  Payload full = RichPayload();
  full.Identity.DefaultGateway = "192.168.1.1";
  full.Identity.CollectionNotes = Strings{"note"};
  full.System.Memory.FreeBytes = 1;
  (*full.System.Disks)[0].Note = "n";
  (*full.System.Network)[1].Media = "m";
  (*full.System.Network)[0].VPN = true;
  (*full.System.Network)[0].WiFi = WiFiLink{.SSID = "s",
                                            .BSSID = "aa:bb:cc:dd:ee:ff",
                                            .SignalDBM = -58,
                                            .SignalQuality = 84,
                                            .Channel = 36,
                                            .Band = "5 GHz",
                                            .PHY = "802.11ac",
                                            .RxRateMbps = 866.7,
                                            .TxRateMbps = 780,
                                            .LocationDenied = true};
  full.System.Internet.Org = "o";
  full.System.Internet.Error = "e";
  full.System.Internet.AgeSeconds = 1;
  full.System.Machine.ModelName = "mm";
  std::string text = Encode(full);
  auto back = DecodePayload(text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, full);
  EXPECT_EQ(Encode(*back), text);
}

// The diagnosis comes after the results and only when made: a record without one is the
// record of before, and one with it reads back whole.
TEST(PayloadJsonTest, DiagnosisMember) {
  Payload p;
  p.Results.emplace();
  const std::string without = Encode(p);
  EXPECT_TRUE(without.ends_with(R"("results":[]})")) << without;
  auto old = DecodePayload(without);
  ASSERT_TRUE(old) << old.error().text();
  EXPECT_FALSE(old->Diagnosis);

  Diagnosis& d = p.Diagnosis.emplace();
  d.Verdict = {.Layer = "ok", .Evidence = "rede & provedor <ok>"};
  EXPECT_TRUE(Encode(p).ends_with(
      R"("results":[],"diagnosis":{"verdict":{"layer":"ok","evidence":"rede \u0026 provedor \u003cok\u003e"}}})"))
      << Encode(p);

  d.Gateway = GatewayTest{.Address = "192.168.0.1",
                          .Method = "icmp",
                          .Sent = 4,
                          .Received = 3,
                          .PacketLoss = 25,
                          .LatencyMS = 1.5,
                          .MinLatencyMS = 1,
                          .MaxLatencyMS = 2,
                          .JitterMS = 0.25};
  PathTrace t;
  t.Name = "Cloudflare";
  t.Target = t.Address = "1.1.1.1";
  t.Time = *ParseTime("2026-03-01T10:00:00.5Z");
  t.Method = "udp";
  t.Reached = true;
  PathHop silent;
  silent.TTL = 1;
  silent.Sent = 3;
  PathHop edge;
  edge.TTL = 2;
  edge.Address = "1.1.1.1";
  edge.Sent = edge.Received = 3;
  edge.LatencyMS = edge.MinLatencyMS = edge.MaxLatencyMS = 9;
  edge.ProviderEdge = true;
  t.Hops = std::vector<PathHop>{silent, edge};
  d.Paths = std::vector<PathTrace>{t};
  d.Verdict = {
      .Layer = "destination", .Target = "Cloudflare", .Evidence = "Cloudflare não responde"};
  const std::string text = Encode(p);
  EXPECT_NE(
      text.find(
          R"("diagnosis":{"gateway":{"address":"192.168.0.1","method":"icmp","sent":4,"received":3,)"
          R"("packet_loss":25,"latency_ms":1.5,"min_latency_ms":1,"max_latency_ms":2,"jitter_ms":0.25},)"
          R"("paths":[{"name":"Cloudflare","target":"1.1.1.1","address":"1.1.1.1",)"
          R"("time":"2026-03-01T10:00:00.5Z","method":"udp","reached":true,"hops":[)"
          R"({"ttl":1,"sent":3,"received":0},)"
          R"({"ttl":2,"address":"1.1.1.1","sent":3,"received":3,"latency_ms":9,"min_latency_ms":9,)"
          R"("max_latency_ms":9,"provider_edge":true}]}],)"
          R"("verdict":{"layer":"destination","target":"Cloudflare","evidence":"Cloudflare não responde"}})"),
      std::string::npos)
      << text;
  auto back = DecodePayload(text);
  ASSERT_TRUE(back) << back.error().text();
  EXPECT_EQ(*back, p);
  EXPECT_EQ(Encode(*back), text);
}

// Invalid bytes become U+FFFD on the way out, so the text read back holds that character.
TEST(PayloadJsonTest, InvalidUtf8ReadsBackAsReplacementCharacter) {
  Payload p;
  p.Hostname = "pc\xff";
  std::string text = Encode(p);
  EXPECT_NE(text.find(R"("hostname":"pc\ufffd")"), std::string::npos);
  auto back = DecodePayload(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Hostname, "pc\xef\xbf\xbd");
}

TEST(PayloadDecodeTest, MissingAndNullLeaveFieldsEmpty) {
  auto p = DecodePayload(R"({"agent_id":"x","unknown":{"deep":[1,{"a":null}]},"hostname":null,
    "timestamp":null,"identity":{"local_ips":null,"dns_servers":[],"mac_addresses":["m",null],"extra":true},
    "system":{"cpu":null,"memory":{"alloc_bytes":7},"disks":null,"internet":{"public_ip":"203.0.113.1","asn":5}},
    "results":[null,{"type":"ping","latency_ms":null,"bogus":"y","http_status_code":404}]})");
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_EQ(p->AgentID, "x");
  EXPECT_EQ(p->Hostname, "");
  EXPECT_TRUE(p->Timestamp.IsZero());
  EXPECT_EQ(p->Identity.LocalIPs, std::nullopt);
  EXPECT_EQ(p->Identity.DNSServers, Strings{});
  EXPECT_EQ(p->Identity.MACAddresses, (Strings{"m", ""}));
  EXPECT_EQ(p->System.CPU, CPUMetrics{});
  EXPECT_EQ(p->System.Memory.AllocBytes, 7u);
  EXPECT_EQ(p->System.Disks, std::nullopt);
  EXPECT_EQ(p->System.Network, std::nullopt);
  EXPECT_EQ(p->System.Internet.PublicIP, "203.0.113.1");
  ASSERT_TRUE(p->Results);
  ASSERT_EQ(p->Results->size(), 2u);
  EXPECT_EQ((*p->Results)[0], Result{});
  EXPECT_EQ((*p->Results)[1].Type, "ping");
  EXPECT_EQ((*p->Results)[1].LatencyMS, 0);
  EXPECT_EQ((*p->Results)[1].HTTPStatusCode, 404);

  auto empty = DecodePayload("{}");
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, Payload{});
}

// Speed results cached by agents that measured no latency read back without it, and are
// written again exactly as they were.
TEST(PayloadDecodeTest, SpeedResultsWithoutLatencyMembers) {
  constexpr std::string_view kOlder =
      R"({"agent_id":"a","agent_name":"n","hostname":"h","os":"linux","os_version":"amd64",)"
      R"("timestamp":"2024-05-01T12:00:00Z","identity":{"hostname":"h","os":"linux",)"
      R"("os_version":"amd64","local_ips":null,"dns_servers":null,"mac_addresses":null,)"
      R"("agent_name":"n","agent_id":"a"},"system":{"cpu":{"cores":2},"memory":{"alloc_bytes":1,)"
      R"("total_alloc_bytes":1,"sys_bytes":1},"disks":null,"network":null,"internet":{},)"
      R"("machine":{}},"results":[{"type":"speed","name":"dl","target":"http://10.0.0.2/f",)"
      R"("success":true,"total_time_ms":16.98,"http_status_code":200,"bytes_transferred":1000000,)"
      R"("throughput_mbps":471.14143848550646,"speed_kind":"internet"}]})";
  auto p = DecodePayload(kOlder);
  ASSERT_TRUE(p) << p.error().text();
  const Result& r = (*p->Results)[0];
  EXPECT_EQ(r.IdleLatencyMS, 0);
  EXPECT_EQ(r.LoadedLatencyMS, 0);
  EXPECT_EQ(r.LoadedJitterMS, 0);
  EXPECT_EQ(r.ResponsivenessRPM, 0);
  EXPECT_EQ(Encode(*p), kOlder);
}

TEST(PayloadDecodeTest, NumbersAtTheEdgesOfTheirTypes) {
  auto p =
      DecodePayload(R"({"system":{"memory":{"used_bytes":18446744073709551615},"cpu":{"load_1":3}},
    "results":[{"bytes_transferred":-9223372036854775808,"http_status_code":9223372036854775807,
    "latency_ms":1e-300,"throughput_mbps":18446744073709551616}]})");
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_EQ(p->System.Memory.UsedBytes, std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(p->System.CPU.Load1, 3.0);
  const Result& r = (*p->Results)[0];
  EXPECT_EQ(r.BytesTransferred, std::numeric_limits<int64_t>::min());
  EXPECT_EQ(r.HTTPStatusCode, std::numeric_limits<int64_t>::max());
  EXPECT_EQ(r.LatencyMS, 1e-300);
  EXPECT_EQ(r.ThroughputMbps, 18446744073709551616.0);
}

TEST(PayloadDecodeTest, WrongTypesFailTheRecord) {
  struct Case {
    const char* json;
    const char* want;
  } cases[] = {
      {R"({"agent_id":5})",
       "json: cannot decode payload.agent_id: expected a string, got number 5"},
      {R"({"timestamp":1709618828})",
       "payload.timestamp: expected an RFC 3339 time string, got number"},
      {R"({"timestamp":"yesterday"})", "payload.timestamp: invalid RFC 3339 time \"yesterday\""},
      {R"({"identity":[]})", "payload.identity: expected an object, got array"},
      {R"({"identity":{"local_ips":"10.0.0.1"}})",
       "payload.identity.local_ips: expected an array, got string"},
      {R"({"identity":{"dns_servers":[1]}})",
       "payload.identity.dns_servers[0]: expected a string, got number 1"},
      {R"({"results":{}})", "payload.results: expected an array, got object"},
      {R"({"results":[{},{"success":"true"}]})",
       "payload.results[1].success: expected a boolean, got string"},
      {R"({"results":[{"latency_ms":"1.5"}]})",
       "payload.results[0].latency_ms: expected a number, got string"},
      {R"({"results":[{"http_status_code":200.5}]})",
       "payload.results[0].http_status_code: expected a signed 64-bit integer, got number 200.5"},
      {R"({"results":[{"http_status_code":2e2}]})",
       "expected a signed 64-bit integer, got number 200.0"},
      {R"({"results":[{"bytes_transferred":9223372036854775808}]})",
       "expected a signed 64-bit integer"},
      {R"({"system":{"memory":{"alloc_bytes":-1}}})",
       "payload.system.memory.alloc_bytes: expected an unsigned 64-bit integer, got number -1"},
      {R"({"system":{"memory":{"alloc_bytes":18446744073709551616}}})",
       "expected an unsigned 64-bit integer"},
      {R"({"system":{"network":[{"mtu":1500,"is_primary_guess":1}]}})",
       "payload.system.network[0].is_primary_guess: expected a boolean, got number 1"},
      {R"({"system":{"disks":[{"path":"/"},"/home"]}})",
       "payload.system.disks[1]: expected an object, got string"},
      {R"([])", "json: cannot decode payload: expected an object, got array"},
      {R"(null)", "json: cannot decode payload: expected an object, got null"},
      {R"("text")", "expected an object, got string"},
  };
  for (const auto& c : cases) {
    auto p = DecodePayload(c.json);
    ASSERT_FALSE(p) << c.json;
    EXPECT_NE(p.error().text().find(c.want), std::string::npos)
        << c.json << " gave: " << p.error().text();
  }
}

TEST(PayloadDecodeTest, MalformedTextFailsWithTheParserError) {
  std::string truncated(kRichJSON.substr(0, kRichJSON.size() / 2));
  const std::string cases[] = {"",
                               "{",
                               "garbage",
                               R"({"load_1":1e400})",
                               R"({"agent_id":"x"} trailing)",
                               R"({"agent_id":"x",})",
                               R"({"agent_id":"\ud800"})",
                               "{\"agent_id\":\"\xff\"}",
                               truncated};
  for (const auto& text : cases) {
    auto p = DecodePayload(text);
    ASSERT_FALSE(p) << text;
    EXPECT_EQ(p.error().text().rfind("json: ", 0), 0u) << p.error().text();
  }
}

}  // namespace
}  // namespace tna::model

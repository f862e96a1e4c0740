#include "export/series.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "support/payloads.h"

namespace tna::export_ {
namespace {

using model::Result;

// A series as "name{label=value,...}" without the agent_id label every series carries.
struct Flat {
  std::string series;
  double value;
  // Values from milliseconds are a division away from the decimal written in the table.
  bool operator==(const Flat& o) const {
    return series == o.series && std::abs(value - o.value) <= 1e-12 * std::abs(o.value);
  }
};

void PrintTo(const Flat& f, std::ostream* os) { *os << f.series << " " << f.value; }

std::vector<Flat> Flatten(const SeriesSet& set, std::string_view prefix) {
  std::vector<Flat> out;
  for (const Series& s : set.series) {
    if (!s.family->name.starts_with(prefix)) continue;
    std::string text(s.family->name);
    std::string labels;
    for (const Label& l : s.labels) {
      if (l.name == "agent_id") continue;
      labels += (labels.empty() ? "" : ",") + std::string(l.name) + "=" + l.value;
    }
    if (!labels.empty()) text += "{" + labels + "}";
    out.push_back({text, s.value});
  }
  return out;
}

// The host's measured figures, without its names (tna_host_info).
std::vector<Flat> HostFigures(const SeriesSet& set) {
  auto out = Flatten(set, "tna_host_");
  std::erase_if(out, [](const Flat& f) { return f.series.starts_with("tna_host_info"); });
  return out;
}

model::Payload WithResults(std::vector<Result> results) {
  model::Payload p;
  p.AgentID = "pc-1";
  p.OS = "linux";
  p.Results = std::move(results);
  return p;
}

TEST(BuildSeries, ProbeFigures) {
  const std::string ping = "name=gw,target=192.0.2.1,type=ping";
  const std::string speed = "name=net,target=https://cdn.example/10mb.test,type=speed";
  const struct {
    const char* what;
    Result result;
    std::vector<Flat> want;
  } cases[] = {
      {"ping that succeeded: every figure in base units, a zero loss included",
       {.Type = "ping",
        .Name = "gw",
        .Target = "192.0.2.1",
        .Success = true,
        .LatencyMS = 12.5,
        .MinLatencyMS = 10,
        .MaxLatencyMS = 15,
        .JitterMS = 0.938,
        .CollectionElapsed = 3001.5},
       {{"tna_probe_success{" + ping + "}", 1},
        {"tna_probe_latency_seconds{" + ping + "}", 0.0125},
        {"tna_probe_latency_min_seconds{" + ping + "}", 0.01},
        {"tna_probe_latency_max_seconds{" + ping + "}", 0.015},
        {"tna_probe_packet_loss_ratio{" + ping + "}", 0},
        {"tna_probe_jitter_seconds{" + ping + "}", 0.000938},
        {"tna_probe_duration_seconds{" + ping + "}", 3.0015}}},
      {"ping that lost everything: no latency, loss as a ratio",
       {.Type = "ping",
        .Name = "gw",
        .Target = "192.0.2.1",
        .Error = "100% packet loss",
        .PacketLoss = 100,
        .CollectionElapsed = 8000},
       {{"tna_probe_success{" + ping + "}", 0},
        {"tna_probe_packet_loss_ratio{" + ping + "}", 1},
        {"tna_probe_duration_seconds{" + ping + "}", 8}}},
      {"HTTP answered 503: the status and times, no error text anywhere",
       {.Type = "http",
        .Name = "site",
        .Target = "https://example.com/",
        .Error = "status 503",
        .ConnectTimeMS = 2,
        .TotalTimeMS = 40,
        .HTTPStatusCode = 503},
       {{"tna_probe_success{name=site,target=https://example.com/,type=http}", 0},
        {"tna_probe_connect_time_seconds{name=site,target=https://example.com/,type=http}", 0.002},
        {"tna_probe_total_time_seconds{name=site,target=https://example.com/,type=http}", 0.04},
        {"tna_probe_http_status_code{name=site,target=https://example.com/,type=http}", 503}}},
      {"HTTP over a reused connection: a zero connect time is a figure",
       {.Type = "http",
        .Name = "site",
        .Target = "https://example.com/",
        .Success = true,
        .TotalTimeMS = 5,
        .HTTPStatusCode = 200},
       {{"tna_probe_success{name=site,target=https://example.com/,type=http}", 1},
        {"tna_probe_connect_time_seconds{name=site,target=https://example.com/,type=http}", 0},
        {"tna_probe_total_time_seconds{name=site,target=https://example.com/,type=http}", 0.005},
        {"tna_probe_http_status_code{name=site,target=https://example.com/,type=http}", 200}}},
      {"speed: megabits per second become bytes per second",
       {.Type = "speed",
        .Name = "net",
        .Target = "https://cdn.example/10mb.test",
        .Success = true,
        .TotalTimeMS = 800,
        .HTTPStatusCode = 200,
        .BytesTransferred = 10000000,
        .ThroughputMbps = 100,
        .SpeedKind = "internet"},
       {{"tna_probe_success{name=net,target=https://cdn.example/10mb.test,type=speed}", 1},
        {"tna_probe_total_time_seconds{name=net,target=https://cdn.example/10mb.test,type=speed}",
         0.8},
        {"tna_probe_http_status_code{name=net,target=https://cdn.example/10mb.test,type=speed}",
         200},
        {"tna_probe_downloaded_bytes{name=net,target=https://cdn.example/10mb.test,type=speed}",
         1e7},
        {"tna_probe_throughput_bytes_per_second{name=net,target=https://cdn.example/"
         "10mb.test,type=speed}",
         12.5e6}}},
      {"speed with latency under load: seconds, responsiveness as measured",
       {.Type = "speed",
        .Name = "net",
        .Target = "https://cdn.example/10mb.test",
        .Success = true,
        .TotalTimeMS = 800,
        .HTTPStatusCode = 200,
        .BytesTransferred = 10000000,
        .ThroughputMbps = 100,
        .SpeedKind = "internet",
        .IdleLatencyMS = 12,
        .LoadedLatencyMS = 150,
        .LoadedJitterMS = 2.5,
        .ResponsivenessRPM = 400},
       {{"tna_probe_success{" + speed + "}", 1},
        {"tna_probe_total_time_seconds{" + speed + "}", 0.8},
        {"tna_probe_http_status_code{" + speed + "}", 200},
        {"tna_probe_downloaded_bytes{" + speed + "}", 1e7},
        {"tna_probe_throughput_bytes_per_second{" + speed + "}", 12.5e6},
        {"tna_probe_idle_latency_seconds{" + speed + "}", 0.012},
        {"tna_probe_loaded_latency_seconds{" + speed + "}", 0.15},
        {"tna_probe_loaded_jitter_seconds{" + speed + "}", 0.0025},
        {"tna_probe_responsiveness_round_trips_per_minute{" + speed + "}", 400}}},
      {"speed whose host answered only the first handshakes: what was measured, no zeros",
       {.Type = "speed",
        .Name = "net",
        .Target = "https://cdn.example/10mb.test",
        .Success = true,
        .TotalTimeMS = 800,
        .HTTPStatusCode = 200,
        .BytesTransferred = 10000000,
        .ThroughputMbps = 100,
        .SpeedKind = "internet",
        .IdleLatencyMS = 12},
       {{"tna_probe_success{" + speed + "}", 1},
        {"tna_probe_total_time_seconds{" + speed + "}", 0.8},
        {"tna_probe_http_status_code{" + speed + "}", 200},
        {"tna_probe_downloaded_bytes{" + speed + "}", 1e7},
        {"tna_probe_throughput_bytes_per_second{" + speed + "}", 12.5e6},
        {"tna_probe_idle_latency_seconds{" + speed + "}", 0.012}}},
      {"DNS",
       {.Type = "dns",
        .Name = "d",
        .Target = "example.com",
        .Success = true,
        .ResponseTimeMS = 1.5,
        .ResolvedAddress = "192.0.2.5"},
       {{"tna_probe_success{name=d,target=example.com,type=dns}", 1},
        {"tna_probe_response_time_seconds{name=d,target=example.com,type=dns}", 0.0015}}},
      {"TCP refused before any figure",
       {.Type = "tcp", .Name = "t", .Target = "h:22", .Error = "connection refused"},
       {{"tna_probe_success{name=t,target=h:22,type=tcp}", 0}}},
      {"a type no figure belongs to",
       {.Type = "icmp6", .Name = "x", .Target = "y", .Success = true, .LatencyMS = 3},
       {{"tna_probe_success{name=x,target=y,type=icmp6}", 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SeriesSet set = BuildSeries(WithResults({c.result}), {});
    EXPECT_EQ(Flatten(set, "tna_probe_"), c.want);
  }
}

// Prometheus refuses a scrape or a push that holds one series twice; two configured targets
// of the same kind, name and host would make exactly that.
TEST(BuildSeries, RepeatedTargetsAndDevicesAreWrittenOnce) {
  model::Payload p = WithResults({
      {.Type = "ping", .Name = "gw", .Target = "192.0.2.1", .Success = true, .LatencyMS = 1},
      {.Type = "ping", .Name = "gw", .Target = "192.0.2.1", .Success = true, .LatencyMS = 2},
      {.Type = "ping", .Name = "gw", .Target = "192.0.2.2", .Success = false},
  });
  p.System.Disks = std::vector<model::DiskMetrics>{{.Path = "/", .TotalBytes = 10, .FreeBytes = 4},
                                                   {.Path = "/", .TotalBytes = 10, .FreeBytes = 3}};
  p.System.Network = std::vector<model::NetworkStats>{{.Name = "eth0", .BytesRecv = 7},
                                                      {.Name = "eth0", .BytesRecv = 9}};
  SeriesSet set = BuildSeries(p, {});
  EXPECT_EQ(Flatten(set, "tna_probe_latency_seconds"),
            (std::vector<Flat>{
                {"tna_probe_latency_seconds{name=gw,target=192.0.2.1,type=ping}", 0.001}}));
  EXPECT_EQ(Flatten(set, "tna_probe_success").size(), 2u);

  // Labels that differ only in where a value ends are different series.
  using namespace std::string_literals;
  SeriesSet alike =
      BuildSeries(WithResults({{.Type = "ping", .Name = "x\0target\0y"s, .Target = "z"},
                               {.Type = "ping", .Name = "x", .Target = "y\0target\0z"s}}),
                  {});
  EXPECT_EQ(Flatten(alike, "tna_probe_success").size(), 2u);
  EXPECT_EQ(Flatten(set, "tna_host_disk_free_bytes"),
            (std::vector<Flat>{{"tna_host_disk_free_bytes{path=/}", 4}}));
  EXPECT_EQ(Flatten(set, "tna_host_network_receive_bytes_total"),
            (std::vector<Flat>{{"tna_host_network_receive_bytes_total{interface=eth0}", 7}}));
}

TEST(BuildSeries, HostFigures) {
  model::Payload p = WithResults({});
  p.System.CPU = {.Cores = 4, .LogicalCores = 8, .Load1 = 0};
  p.System.Memory = {.AllocBytes = 1000,
                     .TotalAllocBytes = 5000,
                     .SysBytes = 9000,
                     .PhysicalBytes = 16,
                     .FreeBytes = 6,
                     .UsedBytes = 10};
  p.System.Machine = {.TemperatureC = 47.25, .TempSource = "acpi"};
  p.System.Disks = std::vector<model::DiskMetrics>{{.Path = "/", .TotalBytes = 100, .FreeBytes = 0},
                                                   {.Path = "/mnt/gone", .Note = "statfs failed"}};
  p.System.Network =
      std::vector<model::NetworkStats>{{.Name = "eth0", .BytesSent = 5, .BytesRecv = 7},
                                       {.Name = "wlan0", .CollectError = "no statistics"}};
  const std::vector<Flat> want = {
      {"tna_host_cpu_cores", 4},
      {"tna_host_cpu_logical_cores", 8},
      {"tna_host_load1", 0},  // an idle machine's load is a figure
      {"tna_host_temperature_celsius", 47.25},
      {"tna_host_memory_physical_bytes", 16},
      {"tna_host_memory_used_bytes", 10},
      {"tna_host_memory_free_bytes", 6},
      {"tna_host_disk_size_bytes{path=/}", 100},
      {"tna_host_disk_free_bytes{path=/}", 0},  // a full disk
      {"tna_host_network_receive_bytes_total{interface=eth0}", 7},
      {"tna_host_network_transmit_bytes_total{interface=eth0}", 5},
  };
  EXPECT_EQ(HostFigures(BuildSeries(p, {})), want);
  EXPECT_EQ(Flatten(BuildSeries(p, {}), "tna_agent_"),
            (std::vector<Flat>{{"tna_agent_heap_in_use_bytes", 1000},
                               {"tna_agent_heap_allocated_bytes_total", 5000},
                               {"tna_agent_memory_system_bytes", 9000}}));

  // What a system does not measure is left out rather than written as zero.
  model::Payload bare = WithResults({});
  bare.OS = "windows";
  EXPECT_EQ(HostFigures(BuildSeries(bare, {})), std::vector<Flat>{});
  EXPECT_EQ(Flatten(BuildSeries(bare, {}), "tna_agent_"), std::vector<Flat>{});
}

TEST(BuildSeries, LinkVPNAndWiFiFigures) {
  model::Payload p = WithResults({});
  model::NetworkStats wifi{.Name = "Wi-Fi", .SpeedMbps = 866};
  wifi.WiFi = model::WiFiLink{.SSID = "Escritório",
                              .BSSID = "11:22:33:44:55:66",
                              .SignalDBM = -58,
                              .SignalQuality = 84,
                              .Channel = 36,
                              .Band = "5 GHz",
                              .PHY = "802.11ac",
                              .RxRateMbps = 866.7,
                              .TxRateMbps = 780};
  model::NetworkStats denied{.Name = "wlan1"};
  denied.WiFi = model::WiFiLink{.SignalDBM = -61, .LocationDenied = true};
  model::NetworkStats vpn{.Name = "tun0", .VPN = true};
  model::NetworkStats cable{.Name = "eth0", .SpeedMbps = 1000};
  p.System.Network = std::vector<model::NetworkStats>{wifi, denied, vpn, cable};
  const SeriesSet set = BuildSeries(p, {});
  const struct {
    const char* family;
    std::vector<Flat> want;
  } cases[] = {
      {"tna_host_network_speed_bytes_per_second",
       {{"tna_host_network_speed_bytes_per_second{interface=Wi-Fi}", 108'250'000},
        {"tna_host_network_speed_bytes_per_second{interface=eth0}", 125'000'000}}},
      {"tna_host_network_vpn", {{"tna_host_network_vpn{interface=tun0}", 1}}},
      {"tna_host_wifi_signal_dbm",
       {{"tna_host_wifi_signal_dbm{interface=Wi-Fi}", -58},
        {"tna_host_wifi_signal_dbm{interface=wlan1}", -61}}},
      {"tna_host_wifi_signal_quality_ratio",
       {{"tna_host_wifi_signal_quality_ratio{interface=Wi-Fi}", 0.84}}},
      {"tna_host_wifi_receive_rate_bytes_per_second",
       {{"tna_host_wifi_receive_rate_bytes_per_second{interface=Wi-Fi}", 108'337'500}}},
      {"tna_host_wifi_transmit_rate_bytes_per_second",
       {{"tna_host_wifi_transmit_rate_bytes_per_second{interface=Wi-Fi}", 97'500'000}}},
      // The name and the access point only here; a withheld name leaves its labels out.
      {"tna_host_wifi_info",
       {{"tna_host_wifi_info{band=5 GHz,bssid=11:22:33:44:55:66,channel=36,interface=Wi-Fi,"
         "phy=802.11ac,ssid=Escritório}",
         1},
        {"tna_host_wifi_info{interface=wlan1}", 1}}},
  };
  for (const auto& c : cases) EXPECT_EQ(Flatten(set, c.family), c.want) << c.family;
  for (const Series& s : set.series) {
    if (s.family->name == "tna_host_wifi_info") continue;
    for (const Label& l : s.labels) {
      EXPECT_NE(l.name, "ssid") << s.family->name;
      EXPECT_NE(l.name, "bssid") << s.family->name;
    }
  }
}

TEST(BuildSeries, DeliveryAndRemoteWriteFiguresOnlyWhenGiven) {
  const model::Payload p = WithResults({});
  EXPECT_EQ(Flatten(BuildSeries(p, {}), "tna_delivery_"), std::vector<Flat>{});
  EXPECT_EQ(Flatten(BuildSeries(p, {}), "tna_remote_write_"), std::vector<Flat>{});

  Figures f;
  f.delivery = DeliveryFigures{.queue_depth = 3, .payloads_sent = 7, .failures = 2};
  f.remote_write = RemoteWriteFigures{.samples_sent = 100,
                                      .samples_refused = 40,
                                      .samples_overflow = 20,
                                      .failures = 5,
                                      .pending_samples = 60};
  SeriesSet set = BuildSeries(p, f);
  EXPECT_EQ(Flatten(set, "tna_delivery_"),
            (std::vector<Flat>{{"tna_delivery_queue_depth", 3},
                               {"tna_delivery_payloads_sent_total", 7},
                               {"tna_delivery_failures_total", 2}}));
  EXPECT_EQ(Flatten(set, "tna_remote_write_"),
            (std::vector<Flat>{{"tna_remote_write_samples_sent_total", 100},
                               {"tna_remote_write_samples_dropped_total{reason=refused}", 40},
                               {"tna_remote_write_samples_dropped_total{reason=buffer_full}", 20},
                               {"tna_remote_write_failures_total", 5},
                               {"tna_remote_write_pending_samples", 60}}));
}

using tna::testing::TracedHop;

TEST(BuildSeries, DiagnosisOnlyWhenMade) {
  model::Payload p = WithResults({});
  EXPECT_EQ(Flatten(BuildSeries(p, {}), "tna_diagnosis_"), std::vector<Flat>{});
  EXPECT_EQ(Flatten(BuildSeries(p, {}), "tna_gateway_"), std::vector<Flat>{});

  model::Diagnosis& d = p.Diagnosis.emplace();
  d.Verdict = {.Layer = "provider", .Evidence = "perda"};
  d.Gateway = model::GatewayTest{.Address = "192.168.0.1",
                                 .Method = "icmp",
                                 .Sent = 4,
                                 .Received = 3,
                                 .PacketLoss = 25,
                                 .LatencyMS = 2.5,
                                 .JitterMS = 0.5};
  model::PathTrace long_path;
  long_path.Target = "198.51.100.10";
  // A silent last hop is not the last that answered; loss at a router alone does not persist.
  long_path.Hops = std::vector<model::PathHop>{
      TracedHop(1, "192.168.0.1", 0, 1), TracedHop(2, "203.0.113.1", 66.7, 9, true),
      TracedHop(3, "203.0.113.6", 33.3, 12), TracedHop(4, "198.51.100.10", 33.3, 14),
      TracedHop(5, "", 100, 0)};
  model::PathTrace short_path;  // the edge is the last hop: both series
  short_path.Target = "edge.test";
  short_path.Hops = std::vector<model::PathHop>{TracedHop(1, "203.0.113.1", 0, 4, true)};
  model::PathTrace no_hops;
  no_hops.Target = "nowhere.test";
  d.Paths = std::vector<model::PathTrace>{long_path, short_path, no_hops};

  const SeriesSet set = BuildSeries(p, {});
  EXPECT_EQ(Flatten(set, "tna_diagnosis_"),
            (std::vector<Flat>{{"tna_diagnosis_verdict{layer=ok}", 0},
                               {"tna_diagnosis_verdict{layer=link}", 0},
                               {"tna_diagnosis_verdict{layer=local}", 0},
                               {"tna_diagnosis_verdict{layer=provider}", 1},
                               {"tna_diagnosis_verdict{layer=dns}", 0},
                               {"tna_diagnosis_verdict{layer=destination}", 0}}));
  EXPECT_EQ(Flatten(set, "tna_gateway_"),
            (std::vector<Flat>{{"tna_gateway_packet_loss_ratio", 0.25},
                               {"tna_gateway_latency_seconds", 0.0025},
                               {"tna_gateway_jitter_seconds", 0.0005},
                               {"tna_gateway_answers", 1}}));
  EXPECT_EQ(
      Flatten(set, "tna_path_"),
      (std::vector<Flat>{
          {"tna_path_hop_packet_loss_ratio{address=203.0.113.1,hop=edge,target=198.51.100.10}",
           0.333},
          {"tna_path_hop_packet_loss_ratio{address=198.51.100.10,hop=last,target=198.51.100.10}",
           0.333},
          {"tna_path_hop_packet_loss_ratio{address=203.0.113.1,hop=edge,target=edge.test}", 0},
          {"tna_path_hop_packet_loss_ratio{address=203.0.113.1,hop=last,target=edge.test}", 0},
          {"tna_path_hop_latency_seconds{address=203.0.113.1,hop=edge,target=198.51.100.10}",
           0.009},
          {"tna_path_hop_latency_seconds{address=198.51.100.10,hop=last,target=198.51.100.10}",
           0.014},
          {"tna_path_hop_latency_seconds{address=203.0.113.1,hop=edge,target=edge.test}", 0.004},
          {"tna_path_hop_latency_seconds{address=203.0.113.1,hop=last,target=edge.test}", 0.004}}));

  // A gateway that answers none: no round trips to write, and the answers series says so.
  d.Gateway->Received = 0;
  d.Gateway->PacketLoss = 100;
  EXPECT_EQ(Flatten(BuildSeries(p, {}), "tna_gateway_"),
            (std::vector<Flat>{{"tna_gateway_packet_loss_ratio", 1}, {"tna_gateway_answers", 0}}));
  // One that could not be tested writes nothing.
  d.Gateway->Error = "echo 192.168.0.1: icmp socket: permission denied";
  EXPECT_EQ(Flatten(BuildSeries(p, {}), "tna_gateway_"), std::vector<Flat>{});
}

TEST(BuildSeries, IdentityAndTime) {
  model::Payload p = WithResults({});
  p.AgentName = "Lab & Office";
  p.Hostname = "";  // left out rather than written empty
  p.OSVersion = "amd64";
  // 2024-05-01T12:00:03.120456789Z
  p.Timestamp =
      model::Time{.seconds = model::Time::kUnixToInternal + 1714564803, .nanos = 120456789};
  SeriesSet set = BuildSeries(p, {});
  EXPECT_EQ(set.timestamp_ms, 1714564803120);
  EXPECT_EQ(
      Flatten(set, "tna_build_info"),
      (std::vector<Flat>{
          {"tna_build_info{arch=amd64,os=linux,version=" + std::string(Version()) + "}", 1}}));
  EXPECT_EQ(Flatten(set, "tna_host_info"),
            (std::vector<Flat>{{"tna_host_info{agent_name=Lab & Office}", 1}}));
  auto time = Flatten(set, "tna_collection_timestamp_seconds");
  ASSERT_EQ(time.size(), 1u);
  EXPECT_DOUBLE_EQ(time[0].value, 1714564803.120456789);
}

TEST(BuildSeries, InternetProvider) {
  const struct {
    const char* name;
    model::InternetInfo internet;
    std::vector<Flat> want;
  } cases[] = {
      {"provider and organisation",
       {"203.0.113.7", "Example ISP", "Example Org", "", 0},
       {{"tna_internet_info{isp=Example ISP,org=Example Org}", 1}}},
      {"kept through a failed refresh",
       {"203.0.113.7", "Example ISP", "", "status 429", 600},
       {{"tna_internet_info{isp=Example ISP}", 1}}},
      {"no provider", {"", "", "", "public IP lookup failed", 0}, {}},
      {"lookup off", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    model::Payload p = WithResults({});
    p.System.Internet = c.internet;
    EXPECT_EQ(Flatten(BuildSeries(p, {}), "tna_internet_info"), c.want);
  }
}

// What both written forms rely on: every series carries the agent, labels come sorted by name
// with each name once and no empty value, values are valid UTF-8, and a family's series are
// together.
TEST(BuildSeries, LabelsAndGroupingHoldForAFullCollection) {
  model::Payload p = tna::testing::FullPayload();
  p.Hostname = "bad\xff\xfe utf-8";
  p.AgentName = "";
  (*p.Results)[0].Name = "quote \" backslash \\ newline \n end";
  SeriesSet set =
      BuildSeries(p, {.delivery = DeliveryFigures{}, .remote_write = RemoteWriteFigures{}});
  ASSERT_FALSE(set.series.empty());

  std::set<std::string_view> finished;
  const Family* current = nullptr;
  for (const Series& s : set.series) {
    SCOPED_TRACE(s.family->name);
    if (s.family != current) {
      EXPECT_TRUE(finished.insert(s.family->name).second) << "family split in two";
      current = s.family;
    }
    EXPECT_TRUE(std::any_of(s.labels.begin(), s.labels.end(), [&](const Label& l) {
      return l.name == "agent_id" && l.value == p.AgentID;
    }));
    EXPECT_TRUE(std::is_sorted(s.labels.begin(), s.labels.end(),
                               [](const Label& a, const Label& b) { return a.name <= b.name; }));
    for (const Label& l : s.labels) {
      EXPECT_FALSE(l.value.empty()) << l.name;
      EXPECT_EQ(l.value.find('\xff'), std::string::npos) << l.name;
    }
    EXPECT_TRUE(std::isfinite(s.value));
  }
  EXPECT_EQ(Flatten(set, "tna_host_info"),
            (std::vector<Flat>{{"tna_host_info{hostname=bad\xEF\xBF\xBD\xEF\xBF\xBD utf-8}", 1}}));
  EXPECT_NE(
      Flatten(set, "tna_probe_success")[0].series.find("name=quote \" backslash \\ newline \n end"),
      std::string::npos);
}

}  // namespace
}  // namespace tna::export_

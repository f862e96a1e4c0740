#include "export/series.h"

#include <algorithm>
#include <set>
#include <utility>

#include "base/utf8.h"
#include "diagnosis/path_reading.h"

namespace tna::export_ {

namespace {

using model::Result;
constexpr MetricKind kGauge = MetricKind::kGauge;
constexpr MetricKind kCounter = MetricKind::kCounter;

// Names and units as Prometheus recommends: base units, counters ending in _total.
constexpr Family kBuildInfo{
    "tna_build_info", "The agent's version and the system it was built for; always 1.", kGauge};
constexpr Family kHostInfo{"tna_host_info",
                           "The host's name and the agent's configured name; always 1.", kGauge};
constexpr Family kInternetInfo{
    "tna_internet_info",
    "The provider and organisation of the public address, when the lookup has them; always 1.",
    kGauge};
constexpr Family kCollectionTime{
    "tna_collection_timestamp_seconds",
    "When the last collection's probes finished, in seconds since the Unix epoch.", kGauge};

constexpr Family kProbeSuccess{"tna_probe_success", "Whether the probe succeeded (1) or not (0).",
                               kGauge};
constexpr Family kProbeLatency{"tna_probe_latency_seconds", "Average round-trip time of a ping.",
                               kGauge};
constexpr Family kProbeLatencyMin{"tna_probe_latency_min_seconds",
                                  "Shortest round-trip time of a ping.", kGauge};
constexpr Family kProbeLatencyMax{"tna_probe_latency_max_seconds",
                                  "Longest round-trip time of a ping.", kGauge};
constexpr Family kProbeLoss{"tna_probe_packet_loss_ratio",
                            "Share of a ping's packets lost, 0 to 1.", kGauge};
constexpr Family kProbeJitter{"tna_probe_jitter_seconds", "Round-trip time variation of a ping.",
                              kGauge};
constexpr Family kProbeDuration{"tna_probe_duration_seconds", "Time the whole ping took.", kGauge};
constexpr Family kProbeResponse{"tna_probe_response_time_seconds",
                                "Time until the name server answered.", kGauge};
constexpr Family kProbeConnect{"tna_probe_connect_time_seconds", "TCP connection set-up time.",
                               kGauge};
constexpr Family kProbeTotal{"tna_probe_total_time_seconds",
                             "Whole request time of an HTTP or speed probe.", kGauge};
constexpr Family kProbeStatus{"tna_probe_http_status_code", "HTTP status of the answer.", kGauge};
constexpr Family kProbeBytes{"tna_probe_downloaded_bytes", "Bytes a speed probe downloaded.",
                             kGauge};
constexpr Family kProbeThroughput{"tna_probe_throughput_bytes_per_second",
                                  "Download rate of a speed probe.", kGauge};
constexpr Family kProbeIdleLatency{
    "tna_probe_idle_latency_seconds",
    "TCP handshake time to a speed probe's server just before its download (median).", kGauge};
constexpr Family kProbeLoadedLatency{
    "tna_probe_loaded_latency_seconds",
    "TCP handshake time to a speed probe's server while it downloads (median).", kGauge};
constexpr Family kProbeLoadedJitter{"tna_probe_loaded_jitter_seconds",
                                    "Variation of the handshake times during the download.",
                                    kGauge};
constexpr Family kProbeResponsiveness{"tna_probe_responsiveness_round_trips_per_minute",
                                      "Round trips per minute under the download's load.", kGauge};

constexpr Family kCPUCores{"tna_host_cpu_cores", "Processor count.", kGauge};
constexpr Family kCPULogical{"tna_host_cpu_logical_cores", "Logical processor count.", kGauge};
constexpr Family kLoad1{"tna_host_load1", "One-minute load average.", kGauge};
constexpr Family kTemperature{"tna_host_temperature_celsius", "Machine temperature.", kGauge};
constexpr Family kMemPhysical{"tna_host_memory_physical_bytes", "Physical memory size.", kGauge};
constexpr Family kMemUsed{"tna_host_memory_used_bytes", "Physical memory in use.", kGauge};
constexpr Family kMemFree{"tna_host_memory_free_bytes", "Physical memory available.", kGauge};
constexpr Family kDiskSize{"tna_host_disk_size_bytes", "File system capacity.", kGauge};
constexpr Family kDiskFree{"tna_host_disk_free_bytes", "File system free space.", kGauge};
constexpr Family kNetReceive{"tna_host_network_receive_bytes_total",
                             "Bytes the interface received since it came up.", kCounter};
constexpr Family kNetTransmit{"tna_host_network_transmit_bytes_total",
                              "Bytes the interface sent since it came up.", kCounter};
constexpr Family kNetSpeed{"tna_host_network_speed_bytes_per_second",
                           "The link's speed as its driver reports it.", kGauge};
constexpr Family kNetVPN{"tna_host_network_vpn",
                         "A VPN interface that carries the route to the Internet or to the "
                         "collector; always 1.",
                         kGauge};
constexpr Family kWiFiSignal{"tna_host_wifi_signal_dbm", "Wi-Fi signal level.", kGauge};
constexpr Family kWiFiQuality{"tna_host_wifi_signal_quality_ratio",
                              "Wi-Fi signal quality as the system rates it, 0 to 1.", kGauge};
constexpr Family kWiFiReceive{"tna_host_wifi_receive_rate_bytes_per_second",
                              "Rate of the Wi-Fi link's last received frames.", kGauge};
constexpr Family kWiFiTransmit{"tna_host_wifi_transmit_rate_bytes_per_second",
                               "Rate of the Wi-Fi link's last sent frames.", kGauge};
constexpr Family kWiFiInfo{"tna_host_wifi_info",
                           "The Wi-Fi network an interface is associated with; always 1.", kGauge};

constexpr Family kHeapInUse{"tna_agent_heap_in_use_bytes", "Memory the agent has allocated now.",
                            kGauge};
constexpr Family kHeapAllocated{"tna_agent_heap_allocated_bytes_total",
                                "Memory the agent has allocated since it started.", kCounter};
constexpr Family kAgentSystem{"tna_agent_memory_system_bytes",
                              "Memory the agent holds from the operating system.", kGauge};

constexpr Family kQueueDepth{"tna_delivery_queue_depth",
                             "Payloads in the offline cache after the last delivery.", kGauge};
constexpr Family kPayloadsSent{"tna_delivery_payloads_sent_total",
                               "Payloads the collector accepted, cached ones included.", kCounter};
constexpr Family kDeliveryFailures{
    "tna_delivery_failures_total",
    "Deliveries whose new payload the collector did not accept; it went to the cache.", kCounter};

constexpr Family kSamplesSent{"tna_remote_write_samples_sent_total",
                              "Samples the remote write receiver accepted.", kCounter};
constexpr Family kSamplesDropped{"tna_remote_write_samples_dropped_total",
                                 "Samples given up: refused by the receiver, or pushed out of "
                                 "the full buffer.",
                                 kCounter};
constexpr Family kPushFailures{"tna_remote_write_failures_total",
                               "Pushes that failed and were kept for a later one.", kCounter};
constexpr Family kPendingSamples{"tna_remote_write_pending_samples",
                                 "Samples waiting in the buffer for the next push.", kGauge};

constexpr Family kVerdict{"tna_diagnosis_verdict",
                          "Where the collection's fault is: 1 for its layer, 0 for the others.",
                          kGauge};
constexpr Family kGatewayLoss{"tna_gateway_packet_loss_ratio",
                              "Share of the echoes to the default gateway lost, 0 to 1.", kGauge};
constexpr Family kGatewayLatency{"tna_gateway_latency_seconds",
                                 "Average round-trip time to the default gateway.", kGauge};
constexpr Family kGatewayJitter{"tna_gateway_jitter_seconds",
                                "Round-trip time variation to the default gateway.", kGauge};
constexpr Family kGatewayAnswers{
    "tna_gateway_answers", "Whether the default gateway answered echoes at all (1) or none (0).",
    kGauge};
constexpr Family kHopLoss{
    "tna_path_hop_packet_loss_ratio",
    "Loss that persists from a hop of the traced path to its end, 0 to 1: the provider's edge "
    "and the last hop that answered.",
    kGauge};
constexpr Family kHopLatency{"tna_path_hop_latency_seconds",
                             "Average round-trip time to a hop of the traced path: the provider's "
                             "edge and the last hop that answered.",
                             kGauge};

// The figures of a probe result, each for the probe types that measure it.
struct ProbeFigure {
  const Family* family;
  std::string_view types[2];  // "" for none
  double (*value)(const Result&);
  // Written only when measured: 0 means the probe did not measure it, even when it succeeded.
  bool when_present = false;
};

// Divided rather than multiplied by 1e-3 (not exact in binary), so 0.938 ms reads 0.000938.
double Seconds(double ms) { return ms / 1000; }

const ProbeFigure kProbeFigures[] = {
    {&kProbeLatency, {"ping"}, [](const Result& r) { return Seconds(r.LatencyMS); }},
    {&kProbeLatencyMin, {"ping"}, [](const Result& r) { return Seconds(r.MinLatencyMS); }},
    {&kProbeLatencyMax, {"ping"}, [](const Result& r) { return Seconds(r.MaxLatencyMS); }},
    {&kProbeLoss, {"ping"}, [](const Result& r) { return r.PacketLoss / 100; }},
    {&kProbeJitter, {"ping"}, [](const Result& r) { return Seconds(r.JitterMS); }},
    {&kProbeDuration, {"ping"}, [](const Result& r) { return Seconds(r.CollectionElapsed); }},
    {&kProbeResponse, {"dns"}, [](const Result& r) { return Seconds(r.ResponseTimeMS); }},
    {&kProbeConnect, {"tcp", "http"}, [](const Result& r) { return Seconds(r.ConnectTimeMS); }},
    {&kProbeTotal, {"http", "speed"}, [](const Result& r) { return Seconds(r.TotalTimeMS); }},
    {&kProbeStatus,
     {"http", "speed"},
     [](const Result& r) { return static_cast<double>(r.HTTPStatusCode); }},
    {&kProbeBytes,
     {"speed"},
     [](const Result& r) { return static_cast<double>(r.BytesTransferred); }},
    {&kProbeThroughput, {"speed"}, [](const Result& r) { return r.ThroughputMbps * 1e6 / 8; }},
    {&kProbeIdleLatency, {"speed"}, [](const Result& r) { return Seconds(r.IdleLatencyMS); }, true},
    {&kProbeLoadedLatency,
     {"speed"},
     [](const Result& r) { return Seconds(r.LoadedLatencyMS); },
     true},
    {&kProbeLoadedJitter,
     {"speed"},
     [](const Result& r) { return Seconds(r.LoadedJitterMS); },
     true},
    {&kProbeResponsiveness, {"speed"}, [](const Result& r) { return r.ResponsivenessRPM; }, true},
};

class Builder {
 public:
  explicit Builder(std::string_view agent_id) : agent_id_(base::ValidUtf8(agent_id)) {}

  // Adds a series of `family`, which must be the family of the last series added or a new
  // one. Labels with an empty value are left out, as Prometheus treats them as absent.
  void Add(const Family& family, std::vector<Label> labels, double value) {
    if (current_ != &family) {
      current_ = &family;
      seen_.clear();
    }
    std::erase_if(labels, [](const Label& l) { return l.value.empty(); });
    if (!agent_id_.empty()) labels.push_back({"agent_id", agent_id_});
    std::sort(labels.begin(), labels.end(),
              [](const Label& a, const Label& b) { return a.name < b.name; });
    if (!seen_.insert(Key(labels)).second) return;
    set_.series.push_back({&family, std::move(labels), value});
  }
  void Add(const Family& family, double value) { Add(family, {}, value); }

  SeriesSet Take(int64_t timestamp_ms) {
    set_.timestamp_ms = timestamp_ms;
    return std::move(set_);
  }

 private:
  // Lengths first, so no two label sets share a key whatever bytes their values hold.
  static std::string Key(const std::vector<Label>& labels) {
    std::string key;
    for (const auto& l : labels) {
      key.append(l.name).append(":").append(std::to_string(l.value.size())).append(":");
      key.append(l.value);
    }
    return key;
  }

  std::string agent_id_;
  const Family* current_ = nullptr;
  std::set<std::string> seen_;
  SeriesSet set_;
};

std::vector<Label> ProbeLabels(const Result& r) {
  return {{"type", base::ValidUtf8(r.Type)},
          {"name", base::ValidUtf8(r.Name)},
          {"target", base::ValidUtf8(r.Target)}};
}

void AddProbes(Builder& b, const std::vector<Result>& results) {
  for (const Result& r : results) b.Add(kProbeSuccess, ProbeLabels(r), r.Success ? 1 : 0);
  for (const ProbeFigure& f : kProbeFigures) {
    for (const Result& r : results) {
      if (r.Type.empty() || std::ranges::find(f.types, r.Type) == std::end(f.types)) continue;
      double v = f.value(r);
      if (v != 0 || (r.Success && !f.when_present)) b.Add(*f.family, ProbeLabels(r), v);
    }
  }
}

std::vector<Label> InterfaceLabel(const model::NetworkStats& n) {
  return {{"interface", base::ValidUtf8(n.Name)}};
}

double BytesPerSecond(double mbps) { return mbps * 1e6 / 8; }

// Link speed, VPN and Wi-Fi figures, each only where the interface has it. The network's
// name and access point are labels of the info series alone, so no other series is split by
// them.
void AddLinks(Builder& b, const std::vector<model::NetworkStats>& interfaces) {
  for (const auto& n : interfaces) {
    if (n.SpeedMbps > 0)
      b.Add(kNetSpeed, InterfaceLabel(n), BytesPerSecond(static_cast<double>(n.SpeedMbps)));
  }
  for (const auto& n : interfaces) {
    if (n.VPN) b.Add(kNetVPN, InterfaceLabel(n), 1);
  }
  for (const auto& n : interfaces) {
    if (n.WiFi && n.WiFi->SignalDBM != 0)
      b.Add(kWiFiSignal, InterfaceLabel(n), static_cast<double>(n.WiFi->SignalDBM));
  }
  for (const auto& n : interfaces) {
    if (n.WiFi && n.WiFi->SignalQuality != 0)
      b.Add(kWiFiQuality, InterfaceLabel(n), static_cast<double>(n.WiFi->SignalQuality) / 100);
  }
  for (const auto& n : interfaces) {
    if (n.WiFi && n.WiFi->RxRateMbps > 0)
      b.Add(kWiFiReceive, InterfaceLabel(n), BytesPerSecond(n.WiFi->RxRateMbps));
  }
  for (const auto& n : interfaces) {
    if (n.WiFi && n.WiFi->TxRateMbps > 0)
      b.Add(kWiFiTransmit, InterfaceLabel(n), BytesPerSecond(n.WiFi->TxRateMbps));
  }
  for (const auto& n : interfaces) {
    if (!n.WiFi) continue;
    const model::WiFiLink& w = *n.WiFi;
    b.Add(kWiFiInfo,
          {{"interface", base::ValidUtf8(n.Name)},
           {"ssid", base::ValidUtf8(w.SSID)},
           {"bssid", base::ValidUtf8(w.BSSID)},
           {"band", base::ValidUtf8(w.Band)},
           {"channel", w.Channel != 0 ? std::to_string(w.Channel) : std::string()},
           {"phy", base::ValidUtf8(w.PHY)}},
          1);
  }
}

void AddHost(Builder& b, const model::Payload& p) {
  const model::SystemMetrics& s = p.System;
  if (s.CPU.Cores > 0) b.Add(kCPUCores, static_cast<double>(s.CPU.Cores));
  if (s.CPU.LogicalCores > 0) b.Add(kCPULogical, static_cast<double>(s.CPU.LogicalCores));
  // Windows has no load average; elsewhere an idle machine's 0 is a figure.
  if (p.OS != "windows") b.Add(kLoad1, s.CPU.Load1);
  if (s.Machine.TemperatureC != 0 || !s.Machine.TempSource.empty())
    b.Add(kTemperature, s.Machine.TemperatureC);
  if (s.Memory.PhysicalBytes > 0) {
    b.Add(kMemPhysical, static_cast<double>(s.Memory.PhysicalBytes));
    b.Add(kMemUsed, static_cast<double>(s.Memory.UsedBytes));
  }
  if (s.Memory.FreeBytes > 0) b.Add(kMemFree, static_cast<double>(s.Memory.FreeBytes));

  static const std::vector<model::DiskMetrics> kNoDisks;
  const auto& disks = s.Disks ? *s.Disks : kNoDisks;
  for (const auto& d : disks) {
    if (d.TotalBytes > 0)
      b.Add(kDiskSize, {{"path", base::ValidUtf8(d.Path)}}, static_cast<double>(d.TotalBytes));
  }
  for (const auto& d : disks) {
    if (d.TotalBytes > 0)
      b.Add(kDiskFree, {{"path", base::ValidUtf8(d.Path)}}, static_cast<double>(d.FreeBytes));
  }

  static const std::vector<model::NetworkStats> kNoInterfaces;
  const auto& interfaces = s.Network ? *s.Network : kNoInterfaces;
  for (const auto& n : interfaces) {
    if (n.CollectError.empty())
      b.Add(kNetReceive, InterfaceLabel(n), static_cast<double>(n.BytesRecv));
  }
  for (const auto& n : interfaces) {
    if (n.CollectError.empty())
      b.Add(kNetTransmit, InterfaceLabel(n), static_cast<double>(n.BytesSent));
  }
  AddLinks(b, interfaces);

  if (s.Memory.AllocBytes > 0) b.Add(kHeapInUse, static_cast<double>(s.Memory.AllocBytes));
  if (s.Memory.TotalAllocBytes > 0)
    b.Add(kHeapAllocated, static_cast<double>(s.Memory.TotalAllocBytes));
  if (s.Memory.SysBytes > 0) b.Add(kAgentSystem, static_cast<double>(s.Memory.SysBytes));
}

// The verdict as an enum: every layer once. The gateway's figures when it was tested, and
// per traced target the provider's edge and the last hop that answered: at most two hops, so
// the series stay few whatever the path.
void AddDiagnosis(Builder& b, const model::Diagnosis& d) {
  for (const char* layer : {"ok", "link", "local", "provider", "dns", "destination"})
    b.Add(kVerdict, {{"layer", layer}}, d.Verdict.Layer == layer ? 1 : 0);
  if (const auto& g = d.Gateway; g && g->Error.empty() && g->Sent > 0) {
    b.Add(kGatewayLoss, g->PacketLoss / 100);
    if (g->Received > 0) {
      b.Add(kGatewayLatency, Seconds(g->LatencyMS));
      b.Add(kGatewayJitter, Seconds(g->JitterMS));
    }
    b.Add(kGatewayAnswers, g->Received > 0 ? 1 : 0);
  }
  if (!d.Paths) return;
  struct Pick {
    const model::PathTrace* trace;
    const std::vector<model::PathHop>* hops;
    size_t index;
    const char* hop;
  };
  std::vector<Pick> picks;
  for (const model::PathTrace& t : *d.Paths) {
    if (!t.Hops) continue;
    const auto& hops = *t.Hops;
    const size_t edge = diagnosis::EdgeHop(hops);
    if (edge != diagnosis::kNoHop) picks.push_back({&t, &hops, edge, "edge"});
    for (size_t i = hops.size(); i-- > 0;) {
      if (hops[i].Received > 0) {
        picks.push_back({&t, &hops, i, "last"});
        break;
      }
    }
  }
  auto labels = [](const Pick& p) {
    return std::vector<Label>{{"target", base::ValidUtf8(p.trace->Target)},
                              {"hop", p.hop},
                              {"address", base::ValidUtf8((*p.hops)[p.index].Address)}};
  };
  for (const Pick& p : picks)
    b.Add(kHopLoss, labels(p), diagnosis::PersistentLoss(*p.hops, p.index) / 100);
  for (const Pick& p : picks) {
    const model::PathHop& h = (*p.hops)[p.index];
    if (h.Received > 0) b.Add(kHopLatency, labels(p), Seconds(h.LatencyMS));
  }
}

int64_t UnixMilliseconds(const model::Time& t) {
  return (t.seconds - model::Time::kUnixToInternal) * 1000 + t.nanos / 1'000'000;
}

double UnixSeconds(const model::Time& t) {
  return static_cast<double>(t.seconds - model::Time::kUnixToInternal) + t.nanos * 1e-9;
}

}  // namespace

std::string_view Version() { return TNA_VERSION; }

SeriesSet BuildSeries(const model::Payload& payload, const Figures& figures) {
  Builder b(payload.AgentID);
  b.Add(kBuildInfo,
        {{"version", std::string(Version())},
         {"os", base::ValidUtf8(payload.OS)},
         {"arch", base::ValidUtf8(model::BuildArchitecture(payload))}},
        1);
  b.Add(kHostInfo,
        {{"hostname", base::ValidUtf8(payload.Hostname)},
         {"agent_name", base::ValidUtf8(payload.AgentName)}},
        1);
  b.Add(kCollectionTime, UnixSeconds(payload.Timestamp));

  if (payload.Results) AddProbes(b, *payload.Results);
  if (payload.Diagnosis) AddDiagnosis(b, *payload.Diagnosis);
  AddHost(b, payload);
  // The kept answer too, when a refresh failed: the provider is still the last one known.
  if (const model::InternetInfo& i = payload.System.Internet; !i.ISP.empty() || !i.Org.empty())
    b.Add(kInternetInfo, {{"isp", base::ValidUtf8(i.ISP)}, {"org", base::ValidUtf8(i.Org)}}, 1);

  if (const auto& d = figures.delivery) {
    b.Add(kQueueDepth, static_cast<double>(d->queue_depth));
    b.Add(kPayloadsSent, static_cast<double>(d->payloads_sent));
    b.Add(kDeliveryFailures, static_cast<double>(d->failures));
  }
  if (const auto& rw = figures.remote_write) {
    b.Add(kSamplesSent, static_cast<double>(rw->samples_sent));
    b.Add(kSamplesDropped, {{"reason", "refused"}}, static_cast<double>(rw->samples_refused));
    b.Add(kSamplesDropped, {{"reason", "buffer_full"}}, static_cast<double>(rw->samples_overflow));
    b.Add(kPushFailures, static_cast<double>(rw->failures));
    b.Add(kPendingSamples, static_cast<double>(rw->pending_samples));
  }
  return b.Take(UnixMilliseconds(payload.Timestamp));
}

}  // namespace tna::export_

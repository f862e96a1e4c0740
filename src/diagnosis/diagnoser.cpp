#include "diagnosis/diagnoser.h"

#include <algorithm>

#include "base/url.h"

namespace tna::diagnosis {

namespace {

// Every ping target is traced; without ping targets, this many of the others.
constexpr size_t kMaxPingPaths = 8;
constexpr size_t kMaxOtherPaths = 3;

// The result that measured `host` in this collection, preferring a ping.
const model::Result* ResultFor(const model::Payload& p, const std::string& host) {
  if (!p.Results) return nullptr;
  const model::Result* found = nullptr;
  for (const model::Result& r : *p.Results) {
    std::string h = r.Target;
    if (r.Type == "http") {
      auto u = base::ParseURL(r.Target);
      h = u ? u->Hostname() : "";
    } else if (r.Type == "tcp") {
      h = h.substr(0, h.rfind(':'));
      if (h.size() > 1 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
    } else if (r.Type != "ping") {
      continue;
    }
    if (h != host) continue;
    if (r.Type == "ping") return &r;
    if (!found) found = &r;
  }
  return found;
}

// The primary interface's Wi-Fi signal and network name, for the link's verdict. Written for
// whichever interface record the build has: one without a Wi-Fi member reads as wired.
template <class Stats>
void ReadWiFi(const Stats& n, VerdictInput& in) {
  if constexpr (requires { n.WiFi->SignalDBM; }) {
    if (!n.IsPrimaryGuess || !n.WiFi || n.WiFi->SignalDBM == 0) return;
    in.wifi_signal_dbm = static_cast<int>(n.WiFi->SignalDBM);
    in.wifi_name = n.WiFi->SSID;
  }
}

}  // namespace

std::vector<PathTarget> PathTargets(const config::Targets& targets) {
  std::vector<PathTarget> out;
  auto add = [&](const std::string& name, const std::string& host, size_t limit) {
    if (host.empty() || out.size() >= limit) return;
    if (std::ranges::any_of(out, [&](const PathTarget& t) { return t.host == host; })) return;
    out.push_back({name, host});
  };
  for (const auto& t : targets.Ping) add(t.Name, t.Host, kMaxPingPaths);
  if (!out.empty()) return out;
  for (const auto& t : targets.HTTP) {
    auto u = base::ParseURL(t.URL);
    if (u) add(t.Name, u->Hostname(), kMaxOtherPaths);
  }
  for (const auto& t : targets.TCP) add(t.Name, t.Host, kMaxOtherPaths);
  return out;
}

model::Diagnosis Diagnoser::Diagnose(const base::Context& ctx, const config::Targets& targets,
                                     const model::Payload& payload) {
  std::lock_guard lock(mu_);
  model::Diagnosis d;
  VerdictInput in;
  in.payload = &payload;
  if (payload.System.Network) {
    for (const model::NetworkStats& n : *payload.System.Network) ReadWiFi(n, in);
  }

  const std::string& gateway = payload.Identity.DefaultGateway;
  if (!gateway.empty()) {
    d.Gateway = TestGateway(ctx, gateway, plans_.gateway);
    in.gateway_answered_before = answering_gateway_ == gateway;
    if (d.Gateway->Received > 0) answering_gateway_ = gateway;
  }

  // Traces of this collection, kept apart from older ones: only fresh ones count as evidence.
  std::vector<PathTarget> path_targets = PathTargets(targets);
  std::vector<TraceOutcome> fresh;
  fresh.reserve(path_targets.size());
  std::vector<size_t> fresh_of(path_targets.size(), static_cast<size_t>(-1));
  for (size_t i = 0; i < path_targets.size(); ++i) {
    const PathTarget& t = path_targets[i];
    const model::Result* result = ResultFor(payload, t.host);
    const auto now = TraceSchedule::Clock::now();
    if (!ctx.Done() && schedule_.Due(t.host, result, now)) {
      fresh_of[i] = fresh.size();
      fresh.push_back(TracePath(ctx, t.name, t.host, plans_.trace));
      // A trace the stop cut short is no evidence, and is not kept.
      if (!ctx.Done()) {
        schedule_.Traced(t.host, now);
        last_traces_[t.host] = fresh.back().trace;
      }
    }
    schedule_.Observe(t.host, result);
  }
  // Traces of targets no longer configured are dropped.
  std::erase_if(last_traces_, [&](const auto& kv) {
    return std::ranges::none_of(path_targets,
                                [&](const PathTarget& t) { return t.host == kv.first; });
  });

  std::vector<model::PathTrace> paths;
  for (size_t i = 0; i < path_targets.size(); ++i) {
    const PathTarget& t = path_targets[i];
    TracedTarget traced{.name = t.name, .host = t.host};
    if (fresh_of[i] != static_cast<size_t>(-1) && !ctx.Done()) {
      traced.trace = &fresh[fresh_of[i]].trace;
      traced.lookup_failed = fresh[fresh_of[i]].lookup_failed;
    }
    in.traced.push_back(traced);
    if (auto it = last_traces_.find(t.host); it != last_traces_.end()) paths.push_back(it->second);
  }
  if (d.Gateway) in.gateway = &*d.Gateway;
  d.Verdict = Judge(in, plans_.limits);
  if (!paths.empty()) d.Paths = std::move(paths);
  return d;
}

}  // namespace tna::diagnosis

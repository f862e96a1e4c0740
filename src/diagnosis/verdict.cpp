#include "diagnosis/verdict.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

#include "base/url.h"
#include "diagnosis/path_reading.h"
#include "net/dial.h"
#include "net/resolver.h"

namespace tna::diagnosis {

namespace {

using model::Verdict;

// Figures as the page writes them: whole percents, milliseconds with a decimal comma below 10.
std::string Percent(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f %%", std::round(v));
  return text;
}

std::string Ms(double v) {
  char text[32];
  if (v < 10) {
    std::snprintf(text, sizeof text, "%.1f ms", v);
    for (char& c : text) c = c == '.' ? ',' : c;
  } else {
    std::snprintf(text, sizeof text, "%.0f ms", v);
  }
  return text;
}

Verdict Make(const char* layer, std::string evidence, std::string target = "") {
  return Verdict{.Layer = layer, .Target = std::move(target), .Evidence = std::move(evidence)};
}

// The host a result measured: ping and DNS name it, TCP adds a port, HTTP and speed a URL.
std::string HostOf(const model::Result& r) {
  if (r.Type == "tcp") {
    auto hp = net::SplitHostPort(r.Target);
    return hp ? hp->host : r.Target;
  }
  if (r.Type == "http" || r.Type == "speed") {
    auto u = base::ParseURL(r.Target);
    return u ? u->Hostname() : "";
  }
  return r.Target;
}

const std::vector<model::Result>& Results(const VerdictInput& in) {
  static const std::vector<model::Result> kNone;
  return in.payload && in.payload->Results ? *in.payload->Results : kNone;
}

bool Fails(const model::Result& r, const Thresholds& limits) {
  return !r.Success || (r.Type == "ping" && r.PacketLoss > limits.target_loss_percent);
}

bool GatewayAnswers(const VerdictInput& in) { return in.gateway && in.gateway->Received > 0; }

std::string Hop(const model::PathHop& h) {
  std::string text = (h.Address.empty() ? "?" : h.Address) + " (salto " + std::to_string(h.TTL);
  return text + (h.ProviderEdge ? ", borda do provedor)" : ")");
}

std::optional<Verdict> Link(const VerdictInput& in, const Thresholds& limits) {
  const auto& list = in.payload ? in.payload->System.Network : std::nullopt;
  if (!list || list->empty()) return std::nullopt;  // not known: no verdict on it
  bool connected = false;
  std::string down;
  for (const model::NetworkStats& n : *list) {
    if (!n.CollectError.empty()) return std::nullopt;
    auto flag = [&](const char* f) {
      return n.Flags && std::ranges::find(*n.Flags, f) != n.Flags->end();
    };
    if (flag("loopback")) continue;
    bool routable = false;
    if (n.IPAddresses) {
      for (const std::string& a : *n.IPAddresses)
        routable = routable || !(a.starts_with("169.254.") || a.starts_with("fe80:"));
    }
    // Without a status (a system that does not tell) an interface that is up counts.
    const bool up = n.Status == "active" || (n.Status.empty() && flag("up"));
    if (n.IsPrimaryGuess || (up && routable)) connected = true;
    if (!n.Status.empty() && n.Status != "active" && down.empty()) down = n.Name;
  }
  if (!connected) {
    return Make("link", down.empty() ? "nenhuma interface de rede conectada"
                                     : "a interface " + down + " está sem conexão");
  }
  if (in.wifi_signal_dbm != 0 && in.wifi_signal_dbm < limits.wifi_signal_dbm) {
    return Make("link", "sinal Wi-Fi fraco: " + std::to_string(in.wifi_signal_dbm) + " dBm" +
                            (in.wifi_name.empty() ? "" : " em " + in.wifi_name) +
                            " (chamadas pedem " + std::to_string(limits.wifi_signal_dbm) +
                            " dBm ou mais)");
  }
  return std::nullopt;
}

std::optional<Verdict> Local(const VerdictInput& in, const Thresholds& limits) {
  if (const model::GatewayTest* g = in.gateway) {
    const std::string to = " até o gateway " + g->Address;
    if (g->Received > 0) {
      if (g->PacketLoss > limits.gateway_loss_percent)
        return Make("local", "perda de " + Percent(g->PacketLoss) + to);
      if (g->LatencyMS > limits.gateway_latency_ms)
        return Make("local", "latência de " + Ms(g->LatencyMS) + to);
      if (g->JitterMS > limits.gateway_jitter_ms)
        return Make("local", "variação de " + Ms(g->JitterMS) + " na latência" + to);
    } else if (g->Error.empty() && in.gateway_answered_before) {
      const auto& results = Results(in);
      if (std::ranges::any_of(results, [&](const auto& r) { return Fails(r, limits); }))
        return Make("local", "o gateway " + g->Address + " parou de responder");
    }
  }
  // Loss from the very first hop on, to the end of a path.
  for (const TracedTarget& t : in.traced) {
    if (!t.trace || !t.trace->Hops) continue;
    const auto& hops = *t.trace->Hops;
    if (LossOnset(hops, limits.path_loss_percent) == 0 && hops.size() > 1)
      return Make("local", "perda de " + Percent(PersistentLoss(hops, 0)) +
                               " desde o primeiro salto " + Hop(hops[0]) + " até " + t.name);
  }
  return std::nullopt;
}

std::optional<Verdict> Provider(const VerdictInput& in, const Thresholds& limits) {
  for (const TracedTarget& t : in.traced) {
    if (!t.trace || !t.trace->Hops) continue;
    const auto& hops = *t.trace->Hops;
    const size_t last = hops.size() - 1;
    // Onsets at the destination itself are the destination's.
    const size_t loss = LossOnset(hops, limits.path_loss_percent);
    if (loss != kNoHop && loss > 0 && loss < last)
      return Make("provider", "perda de " + Percent(PersistentLoss(hops, loss)) + " a partir de " +
                                  Hop(hops[loss]) + " até " + t.name);
    const size_t slow = LatencyOnset(hops, limits.path_latency_ms);
    if (slow != kNoHop && slow > 0 && slow < last)
      return Make("provider", "latência de " + Ms(hops[last].LatencyMS) + " a partir de " +
                                  Hop(hops[slow]) + " até " + t.name);
  }
  // Nothing gets through, yet the gateway answers. Targets whose names did not resolve tell
  // about the name servers, not the provider.
  const auto& results = Results(in);
  if (GatewayAnswers(in) && !results.empty()) {
    bool all_fail = true, one_reached_by_address = false;
    for (const model::Result& r : results) {
      if (!Fails(r, limits)) all_fail = false;
      const std::string host = HostOf(r);
      const bool resolved =
          net::IsAddressLiteral(host) || std::ranges::any_of(in.traced, [&](const TracedTarget& t) {
            return t.host == host && t.trace && !t.lookup_failed && !t.trace->Address.empty();
          });
      if (r.Type != "dns" && resolved) one_reached_by_address = true;
    }
    if (all_fail && one_reached_by_address)
      return Make("provider",
                  "nenhum destino responde, mas o gateway " + in.gateway->Address + " responde");
  }
  return std::nullopt;
}

std::optional<Verdict> Dns(const VerdictInput& in, const Thresholds& limits) {
  const auto& results = Results(in);
  // Probes that needed no name lookup show the network itself works.
  bool by_address = GatewayAnswers(in);
  for (const model::Result& r : results)
    by_address = by_address || (r.Success && r.Type != "dns" && net::IsAddressLiteral(HostOf(r)));
  for (const TracedTarget& t : in.traced)
    by_address = by_address || (t.trace && t.trace->Reached && net::IsAddressLiteral(t.host));
  if (!by_address) return std::nullopt;

  const std::string works = " (os endereços diretos respondem)";
  for (const model::Result& r : results) {
    if (r.Type != "dns") continue;
    if (!r.Success) return Make("dns", "o DNS não resolve " + r.Target + works);
    if (r.ResponseTimeMS > limits.dns_ms)
      return Make("dns", "DNS lento: " + Ms(r.ResponseTimeMS) + " para " + r.Target);
  }
  for (const TracedTarget& t : in.traced) {
    if (t.lookup_failed) return Make("dns", "o DNS não resolve " + t.host + works);
  }
  return std::nullopt;
}

std::optional<Verdict> Destination(const VerdictInput& in, const Thresholds& limits) {
  for (const model::Result& r : Results(in)) {
    if (r.Type == "dns" || !Fails(r, limits)) continue;
    const std::string host = HostOf(r);
    std::string path;
    for (const TracedTarget& t : in.traced) {
      if (t.host == host && t.trace && t.trace->Reached)
        path = "; o caminho até " + host + " está bom";
    }
    if (!r.Success) return Make("destination", r.Name + " não responde" + path, r.Name);
    return Make("destination",
                "perda de " + Percent(r.PacketLoss) + " no ping para " + r.Name + path, r.Name);
  }
  return std::nullopt;
}

}  // namespace

model::Verdict Judge(const VerdictInput& in, const Thresholds& limits) {
  for (auto layer : {Link, Local, Provider, Dns, Destination}) {
    if (auto v = layer(in, limits)) return std::move(*v);
  }
  std::string evidence = "rede local, provedor e destinos respondem bem";
  if (const model::GatewayTest* g = in.gateway) {
    if (g->Received > 0) {
      evidence += "; gateway " + g->Address + " em " + Ms(g->LatencyMS);
    } else if (g->Error.empty()) {
      evidence += "; o gateway " + g->Address + " está sem resposta a ping (não é falha)";
    }
  }
  return Make("ok", evidence);
}

}  // namespace tna::diagnosis

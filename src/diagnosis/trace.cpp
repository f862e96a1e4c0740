#include "diagnosis/trace.h"

#include <algorithm>
#include <vector>

#include "collector/util.h"
#include "diagnosis/address_range.h"
#include "diagnosis/echo_figures.h"
#include "net/icmp_echo.h"
#include "net/resolver.h"

namespace tna::diagnosis {

namespace {

using Clock = net::EchoSocket::Clock;
using Kind = net::EchoAnswer::Kind;

// What one trace has seen, hop by hop (index = hop limit).
class Probes {
 public:
  Probes(int max_hops, int rounds)
      : max_hops_(max_hops),
        answered_(static_cast<size_t>(max_hops * rounds)),
        hops_(static_cast<size_t>(max_hops)) {}

  uint16_t Id(int round, int ttl) const {
    return static_cast<uint16_t>(round * max_hops_ + ttl - 1);
  }

  void Sent(int ttl) { hop(ttl).sent++; }

  void Absorb(const std::vector<net::EchoAnswer>& answers) {
    for (const auto& a : answers) {
      if (a.id >= answered_.size() || answered_[a.id]) continue;
      answered_[a.id] = true;
      const int ttl = a.id % max_hops_ + 1;
      Hop& h = hop(ttl);
      h.rtts.push_back(collector::milliseconds(a.rtt));
      if (h.from.empty()) h.from = a.from;
      if (a.kind == Kind::kTimeExceeded) continue;
      // The destination, or a router that will forward no further: the path ends here.
      h.reply = h.reply || a.kind == Kind::kReply;
      if (end_ == 0 || ttl < end_) end_ = ttl;
    }
  }

  bool Answered(int round, int ttl) const { return answered_[Id(round, ttl)]; }
  // The smallest hop limit that reached the end of the path; 0 while none has.
  int End() const { return end_; }
  // The last hop worth probing again: the end, else the farthest hop that answered (0: none).
  int Last() const {
    if (end_ != 0) return end_;
    for (int ttl = max_hops_; ttl >= 1; --ttl) {
      if (!hop(ttl).rtts.empty()) return ttl;
    }
    return 0;
  }

  std::vector<model::PathHop> Hops() const {
    std::vector<model::PathHop> out;
    const int last = Last();
    out.reserve(static_cast<size_t>(last));
    bool edge_seen = false;
    for (int ttl = 1; ttl <= last; ++ttl) {
      const Hop& h = hop(ttl);
      model::PathHop& p = out.emplace_back();
      p.TTL = ttl;
      p.Address = h.from;
      FillEchoFigures(h.sent, h.rtts, p);
      if (!edge_seen && IsPublicAddress(h.from)) edge_seen = p.ProviderEdge = true;
    }
    return out;
  }

  bool Reached() const { return end_ != 0 && hop(end_).reply; }

 private:
  struct Hop {
    int sent = 0;
    std::vector<double> rtts;
    std::string from;
    bool reply = false;
  };
  Hop& hop(int ttl) { return hops_[static_cast<size_t>(ttl - 1)]; }
  const Hop& hop(int ttl) const { return hops_[static_cast<size_t>(ttl - 1)]; }

  int max_hops_;
  std::vector<bool> answered_;  // per echo id
  std::vector<Hop> hops_;       // per hop limit, from 1
  int end_ = 0;
};

}  // namespace

TraceOutcome TracePath(const base::Context& ctx, const std::string& name, const std::string& host,
                       const TracePlan& plan) {
  TraceOutcome out;
  model::PathTrace& t = out.trace;
  t.Name = name;
  t.Target = host;
  t.Time = model::Time::NowUTC();
  const base::Context limited = ctx.WithTimeout(plan.budget);

  std::string address = host;
  if (!net::IsAddressLiteral(host)) {
    auto addresses = net::LookupHost(limited, host);
    if (!addresses || addresses->empty()) {
      t.Error = addresses ? "lookup " + host + ": no such host" : addresses.error().text();
      out.lookup_failed = !limited.Done();
      return out;
    }
    address = addresses->front();
  }
  t.Address = address;
  auto socket = net::EchoSocket::Open(address, plan.answer_wait);
  if (!socket) {
    t.Error = socket.error().text();
    return out;
  }
  t.Method = net::EchoMethodName(socket->method());

  const int max_hops = std::clamp(plan.max_hops, 1, 64);
  const int rounds = std::clamp(plan.probes_per_hop, 1, 8);
  Probes probes(max_hops, rounds);

  // Sends `round` to every hop up to `last`; waits for answers until `until` or until `done`.
  auto send_round = [&](int round, int last) -> base::Error {
    for (int ttl = 1; ttl <= last; ++ttl) {
      if (base::Error err = socket->Send(probes.Id(round, ttl), ttl)) return err;
      probes.Sent(ttl);
    }
    return base::Error();
  };
  // False when the trace is over: the stop, the budget, or a failed socket.
  auto receive = [&](Clock::time_point until) -> bool {
    auto answers = socket->Receive(limited, until);
    if (!answers) {
      // The budget running out only ends the measuring.
      if (ctx.Done() || !limited.Done()) t.Error = answers.error().text();
      return false;
    }
    probes.Absorb(*answers);
    return true;
  };
  auto finish = [&] {
    t.Hops = probes.Hops();
    t.Reached = probes.Reached();
    if (t.Hops->empty()) t.Hops.reset();
    return out;
  };

  // First round: every hop limit at once, which finds where the path ends.
  if (base::Error err = send_round(0, max_hops)) {
    t.Error = err.text();
    return finish();
  }
  const auto first_wait = Clock::now() + plan.answer_wait;
  auto first_done = [&] {
    if (probes.End() == 0) return false;
    for (int ttl = 1; ttl < probes.End(); ++ttl) {
      if (!probes.Answered(0, ttl)) return false;
    }
    return true;
  };
  while (!first_done() && Clock::now() < first_wait) {
    if (!receive(first_wait)) return finish();
  }

  // The other rounds, up to the end of the path only, a little apart.
  const int last = probes.Last();
  if (last == 0) return finish();
  int next_round = 1;
  auto next_at = Clock::now();
  auto wait_until = next_at;
  auto rest_done = [&] {
    for (int round = 1; round < rounds; ++round) {
      for (int ttl = 1; ttl <= std::min(last, probes.Last()); ++ttl) {
        if (!probes.Answered(round, ttl)) return false;
      }
    }
    return true;
  };
  while (true) {
    const auto now = Clock::now();
    if (next_round < rounds && now >= next_at) {
      if (base::Error err = send_round(next_round, last)) {
        t.Error = err.text();
        return finish();
      }
      ++next_round;
      next_at += plan.round_spacing;
      wait_until = Clock::now() + plan.answer_wait;
    }
    if (next_round == rounds && (rest_done() || Clock::now() >= wait_until)) break;
    if (!receive(next_round < rounds ? next_at : wait_until)) break;
  }
  return finish();
}

}  // namespace tna::diagnosis

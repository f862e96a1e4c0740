/*
 * Gathers one payload from the host and the probes, then delivers it, exports it and pushes remote
 * write, once or in a loop. RunOnce needs this order: Export counts the delivery from the report
 * that SendWithCache returns, and the push sends what Export may have queued. Run logs a failed
 * cycle and goes on until the context ends.
 */
#include "agent/agent.h"
#include "base/ticker.h"
#include "collector/host.h"
#include "collector/probes.h"
#include "platform/host.h"
#include "platform/log.h"

namespace tna::agent {

namespace {
template <class T>
void Append(std::vector<T>& to, std::vector<T> from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}
}  // namespace

model::Payload Agent::Collect(const base::Context& stop) const {
  model::Payload p;
  p.Identity = collector::Identity(cfg_);
  p.Hostname = p.Identity.Hostname;
  if (p.Hostname.empty()) {
    // A failed lookup leaves the name empty; the collection goes on without it.
    if (auto h = platform::Hostname()) p.Hostname = *h;
  }

  std::vector<model::Result> results;
  const auto& t = cfg_.Target;
  Append(results, collector::Ping(stop, t.Ping));
  Append(results, collector::DNS(stop, t.DNS));
  Append(results, collector::HTTP(stop, t.HTTP));
  Append(results, collector::TCP(stop, t.TCP));
  Append(results, collector::Speed(stop, t.Speed));
  // Taken after the last probe, so the stamp marks the end of probing, not its start.
  p.Timestamp = model::Time::NowUTC();
  p.System = collector::SystemMetrics(stop);

  p.AgentID = cfg_.Agent.ID;
  p.AgentName = cfg_.Agent.Name;
  p.UserName = p.Identity.UserName;
  p.OS = platform::kBuildOS;
  p.OSVersion = platform::kBuildArch;
  p.Results = std::move(results);
  return p;
}

base::Error Agent::RunOnce(const base::Context& stop) const {
  model::Payload payload = Collect(stop);
  SendReport report = SendWithCache(stop, payload);
  Export(payload, &report, export_::Exposition::kSkip);
  if (base::Error err = PushRemoteWrite(stop)) platform::Log(err.text());
  // Tested before the error, since a queued payload carries one as well: the outage is logged here
  // and Run does not log it again as a failed collection.
  if (report.Queued) {
    platform::Log("server offline; payload queued, queue_depth=" +
                  std::to_string(report.QueueDepth) + ", error=" + report.Error);
    return base::Error();
  }
  // Still possible after the new payload went out, when flushing the backlog failed.
  if (!report.Error.empty()) return base::Error(report.Error);
  return base::Error();
}

base::Error Agent::Run(const base::Context& stop) const {
  base::Ticker ticker(cfg_.Interval());
  do {
    if (base::Error err = RunOnce(stop)) platform::Log("collection failed: " + err.text());
  } while (ticker.Wait(stop));
  return base::Error();
}

}  // namespace tna::agent

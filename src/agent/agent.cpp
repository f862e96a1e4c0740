#include "agent/agent.h"

#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "agent/identifier.h"
#include "base/ticker.h"
#include "base/url.h"
#include "collector/identity.h"
#include "collector/probes.h"
#include "collector/system.h"
#include "history/record.h"
#include "history/writer.h"
#include "net/proxy.h"
#include "platform/heap/heap_release.h"
#include "platform/log/log.h"

namespace tna::agent {

namespace {
template <class T>
void Append(std::vector<T>& to, std::vector<T> from) {
  to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}
}  // namespace

Agent Agent::New(config::Config cfg) {
  std::string cache_path = cfg.CachePath();
  cfg.Agent.ID = resolveAgentID(cfg.Agent.ID, cache_path);
  // Every HTTP exchange of the process goes out by the configured rule from now on.
  net::SetProxy(cfg.Proxy);
  Agent a;
  a.client_ = api::Client::NewClient(cfg.Server.URL, cfg.Server.Token);
  a.queue_ = cache::Queue(cache_path);
  a.exporter_ = std::make_shared<export_::Exporter>(cfg.Export);
  a.internet_ = std::make_shared<collector::InternetLookup>(cfg.InternetInfo, cfg.Agent.ID);
  if (auto url = base::ParseURL(cfg.Server.URL)) a.collector_host_ = url->Hostname();
  if (cfg.Diagnosis.Enabled) a.diagnoser_ = std::make_shared<diagnosis::Diagnoser>();
  if (cfg.History.Enabled) {
    const auto& h = cfg.History;
    a.history_settings_ = history::Settings{
        .path = cfg.HistoryPath(),
        .max_bytes = h.MaxSizeMiB << 20,
        .raw_seconds = h.RawHours * history::kHour,
        .rollup_5m_seconds = h.Rollup5mDays * history::kDay,
        .rollup_1h_seconds = h.Rollup1hDays * history::kDay,
        .interval_seconds = cfg.Agent.IntervalSeconds,
    };
    a.history_ = std::make_shared<history::Writer>(*a.history_settings_);
  }
  a.cfg_ = std::move(cfg);
  return a;
}

model::Payload Agent::Collect(const base::Context& stop) const {
  model::Payload p;
  p.Identity = collector::Identity(stop, cfg_);
  collector::FillPayloadIdentity(p);

  std::vector<model::Result> results;
  const auto& t = cfg_.Target;
  Append(results, collector::Ping(stop, t.Ping));
  Append(results, collector::DNS(stop, t.DNS));
  Append(results, collector::HTTP(stop, t.HTTP));
  Append(results, collector::TCP(stop, t.TCP));
  Append(results, collector::Speed(stop, t.Speed));
  p.Timestamp = model::Time::NowUTC();
  p.System = collector::SystemMetrics(stop, *internet_, p.Identity, collector_host_);
  p.Results = std::move(results);
  // Last: it reads the results and the interfaces.
  if (diagnoser_) p.Diagnosis = diagnoser_->Diagnose(stop, t, p);
  return p;
}

CycleResult Agent::Cycle(const base::Context& stop, bool deliver, export_::Exposition exposition,
                         const std::function<void(CycleResult&)>& ready) const {
  CycleResult cycle;
  cycle.Payload = Collect(stop);
  cycle.Collected = std::chrono::system_clock::now();
  if (deliver) cycle.Report = SendWithCache(stop, cycle.Payload);
  // Remote write comes after the delivery, so it never holds the collector's payload back.
  cycle.Metrics = Export(cycle.Payload, cycle.Report ? &*cycle.Report : nullptr, exposition);
  // Taken before `ready`, which may move the payload away.
  std::optional<history::CollectionRecord> record;
  if (history_) {
    const auto delivery = !cycle.Report                ? history::Delivery::kOff
                          : cycle.Report->Queued       ? history::Delivery::kQueued
                          : cycle.Report->ServerOnline ? history::Delivery::kSent
                                                       : history::Delivery::kOff;
    record = history::RecordOf(cycle.Payload, delivery);
  }
  if (ready) ready(cycle);
  if (record) history_->Add(std::move(*record));
  if (base::Error err = PushRemoteWrite(stop)) platform::Log(err.text());
  // What the collection freed goes back to the system for the wait until the next one.
  platform::ReleaseFreeHeap();
  return cycle;
}

base::Error Agent::RunOnce(const base::Context& stop) const {
  const SendReport report = *Cycle(stop, true).Report;
  if (report.Queued) {
    platform::Log("server offline; payload queued, queue_depth=" +
                  std::to_string(report.QueueDepth) + ", error=" + report.Error.text());
    return base::Error();
  }
  return report.Error;
}

base::Error Agent::Run(const base::Context& stop) const {
  base::Ticker ticker(cfg_.Interval());
  do {
    if (base::Error err = RunOnce(stop)) platform::Log("collection failed: " + err.text());
  } while (ticker.Wait(stop));
  return base::Error();
}

base::Error Agent::Send(const base::Context& stop, const model::Payload& payload) const {
  return client_.Send(stop, payload);
}

SendReport Agent::SendWithCache(const base::Context& stop, const model::Payload& payload) const {
  SendReport report;
  report.ServerEnabled = client_.Enabled();
  report.ServerOnline = true;
  if (!report.ServerEnabled) {
    report.ServerOnline = false;
    report.QueueDepth = queue_.Len();
    return report;
  }

  // After a stop no cached payload is tried again: a transfer begun on an ended context can
  // only be abandoned, perhaps after the server got the body, which would deliver the payload
  // twice. The failed attempt ends the flush, as a collector that does not answer does.
  base::Error no_answer;
  auto [sent_cached, flush_err] =
      queue_.Flush(stop, [&](const base::Context& c, const model::Payload& p) {
        if (c.Done()) return c.Err();
        base::Error err = Send(c, p);
        if (err.kind() == base::ErrorKind::kNoAnswer) no_answer = err;
        return err;
      });
  report.SentCached = sent_cached;

  // A collector that did not answer a moment ago would keep the new payload waiting just as
  // long: it joins the backlog without an attempt, so a cycle waits for one send at most.
  if (base::Error send_err = no_answer ? no_answer : Send(stop, payload)) {
    report.ServerOnline = false;
    report.Queued = true;
    report.Error = send_err;
    if (base::Error cache_err = queue_.Enqueue(payload)) {
      // Neither sent nor kept: said so, never reported as queued.
      report.Queued = false;
      report.Error = base::Error::Wrap(
          "payload lost: " + send_err.text() + "; cache failed: " + cache_err.text(), send_err);
    }
    report.QueueDepth = queue_.Len();
    return report;
  }
  report.QueueDepth = queue_.Len();
  report.Error = flush_err;
  return report;
}

std::string Agent::Export(const model::Payload& payload, const SendReport* report,
                          export_::Exposition exposition) const {
  if (!exporter_) return "";
  // A delivery without a configured collector did nothing to count.
  std::optional<export_::DeliveryOutcome> delivery;
  if (report && report->ServerEnabled) {
    delivery = export_::DeliveryOutcome{
        .sent = report->SentCached + (report->ServerOnline ? 1 : 0),
        .failed = !report->ServerOnline,
        .queue_depth = report->QueueDepth,
    };
  }
  return exporter_->Observe(payload, delivery ? &*delivery : nullptr, exposition);
}

base::Error Agent::PushRemoteWrite(const base::Context& stop) const {
  return exporter_ ? exporter_->Push(stop) : base::Error();
}

}  // namespace tna::agent

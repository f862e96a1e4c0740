#include "collector/ping.h"

#include <chrono>
#include <cmath>
#include <regex>

#include "base/quote.h"
#include "base/strings.h"
#include "collector/probes.h"
#include "collector/util.h"
#include "platform/process.h"

namespace tna::collector {

namespace {

const std::regex unixPacketsPattern(R"((\d+) packets transmitted, (\d+) (?:packets )?received)");
const std::regex windowsPacketsPattern(R"(Packets: Sent = (\d+), Received = (\d+), Lost = (\d+))");
const std::regex unixRTTPattern(R"(= ([0-9.]+)/([0-9.]+)/([0-9.]+)/([0-9.]+))");
const std::regex windowsRTTPattern(
    R"(Minimum = ([0-9]+)ms, Maximum = ([0-9]+)ms, Average = ([0-9]+)ms)");

constexpr auto kPingTimeout = std::chrono::seconds(8);

// Loss from the request counts; with nothing sent, or counts so far apart that the loss
// overflows a double (the payload cannot carry it), the loss keeps its value.
void SetLoss(double sent, double received, model::Result& result) {
  if (sent <= 0) return;
  const double loss = (sent - received) / sent * 100;
  if (std::isfinite(loss)) result.PacketLoss = loss;
}

model::Result PingOne(const base::Context& ctx, const config::PingTarget& target) {
  const auto start = std::chrono::steady_clock::now();
  model::Result result;
  base::Error run_error = CheckPingHost(target.Host);
  if (run_error) {
    result.PacketLoss = 100;
  } else {
    platform::CommandResult run;
    {
      auto limited = ctx.WithTimeout(kPingTimeout);
      run = platform::RunCommand(limited, "ping", pingArgs(target.Host),
                                 platform::OutputMode::kCombined);
    }
    result = parsePingOutput(run.output);
    run_error = std::move(run.error);
  }
  result.Type = "ping";
  result.Name = target.Name;
  result.Target = target.Host;
  result.CollectionElapsed = milliseconds(std::chrono::steady_clock::now() - start);
  result.Success = !run_error && result.PacketLoss < 100;
  if (run_error) result.Error = std::string(base::Trim(run_error.text()));
  return result;
}

}  // namespace

base::Error CheckPingHost(const std::string& host, bool windows) {
  // ping would take such a host for one of its options; Windows ping reads "/" options too.
  const char lead = host.empty() ? '\0' : host[0];
  if (lead == '-' || (windows && lead == '/'))
    return base::Error("invalid ping host " + base::QuoteText(host) + ": must not begin with \"" +
                       std::string(1, lead) + "\"");
  return base::Error();
}

std::vector<std::string> pingArgs(const std::string& host, bool windows) {
  if (windows) return {"-n", "4", "-w", "2000", host};
  // -n: numeric output, so no reverse lookups delay the summary. -q: the summary without a
  // line per reply, each of which would wake the agent only to be skipped.
  return {"-q", "-n", "-c", "4", "-W", "2", host};
}

void ParseWindowsPing(std::string_view output, model::Result& result) {
  std::cmatch m;
  if (SearchShort(output, windowsPacketsPattern, m))
    SetLoss(MatchedNumber(m, 1), MatchedNumber(m, 2), result);
  if (SearchShort(output, windowsRTTPattern, m)) {
    result.MinLatencyMS = MatchedNumber(m, 1);
    result.MaxLatencyMS = MatchedNumber(m, 2);
    result.LatencyMS = MatchedNumber(m, 3);
  }
}

void ParseUnixPing(std::string_view output, model::Result& result) {
  std::cmatch m;
  if (SearchShort(output, unixPacketsPattern, m))
    SetLoss(MatchedNumber(m, 1), MatchedNumber(m, 2), result);
  if (SearchShort(output, unixRTTPattern, m)) {
    result.MinLatencyMS = MatchedNumber(m, 1);
    result.LatencyMS = MatchedNumber(m, 2);
    result.MaxLatencyMS = MatchedNumber(m, 3);
    result.JitterMS = MatchedNumber(m, 4);
  }
}

model::Result parsePingOutput(std::string_view output, bool windows) {
  model::Result result;
  result.PacketLoss = 100;
  if (windows) {
    ParseWindowsPing(output, result);
  } else {
    ParseUnixPing(output, result);
  }
  return result;
}

std::vector<model::Result> Ping(const base::Context& ctx,
                                const std::vector<config::PingTarget>& targets) {
  std::vector<model::Result> results;
  results.reserve(targets.size());
  for (const auto& target : targets) results.push_back(PingOne(ctx, target));
  return results;
}

}  // namespace tna::collector

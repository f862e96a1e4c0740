#include "collector/ping.h"

#include <chrono>

#include "base/quote.h"
#include "base/strings.h"
#include "collector/probes.h"
#include "collector/util.h"
#include "platform/process/process.h"

namespace tna::collector {

namespace {

constexpr auto kPingTimeout = std::chrono::seconds(8);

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
                                 platform::OutputMode::kCombined, std::chrono::nanoseconds::max(),
                                 platform::kMaxCommandOutput, pingEnv());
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

std::vector<std::string> pingEnv(bool windows) {
  // A translated ping would write its summary in words the parser does not read.
  if (windows) return {};
  return {"LC_ALL=C"};
}

std::vector<model::Result> Ping(const base::Context& ctx,
                                const std::vector<config::PingTarget>& targets) {
  std::vector<model::Result> results;
  results.reserve(targets.size());
  for (const auto& target : targets) results.push_back(PingOne(ctx, target));
  return results;
}

}  // namespace tna::collector

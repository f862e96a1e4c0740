// The agent's entry: options, configuration, stop context, agent, then exactly one mode.
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "agent/agent.h"
#include "base/context.h"
#include "base/flags.h"
#include "config/config.h"
#include "dashboard/server.h"
#include "platform/args/args.h"
#include "platform/log/console.h"
#include "platform/fs/fs.h"
#include "platform/heap/heap_count.h"
#include "platform/log/log.h"
#include "platform/signals/signals.h"

namespace {

using tna::platform::Fatal;

int RunAgent(int argc, char** argv) {
  tna::base::FlagSet flags("tna");
  std::string* config_path =
      flags.String("config", "config.yaml", "path to YAML configuration file");
  bool* once = flags.Bool("once", false, "collect and send once, then exit");
  bool* local_dashboard = flags.Bool("local-dashboard", false, "run a local realtime dashboard");
  std::string* dashboard_addr =
      flags.String("dashboard-addr", "127.0.0.1:9090", "local dashboard listen address");
  bool* send = flags.Bool("send", false, "send dashboard collections to the configured API");

  auto parsed = flags.Parse(tna::platform::CommandLineArguments(argc, argv));
  if (parsed.outcome == tna::base::FlagSet::Outcome::kHelp) {
    tna::platform::WriteStandardError(flags.Usage());
    return 0;
  }
  if (parsed.outcome == tna::base::FlagSet::Outcome::kError) {
    tna::platform::WriteStandardError(parsed.error.text() + "\n" + flags.Usage());
    return 2;
  }

  // Started without a console, the lines go to a file beside the cache; until the
  // configuration names the cache, beside the default one.
  tna::platform::SetLogFileFolder(tna::platform::DirName(tna::config::kDefaultCachePath));
  tna::config::LoadOptions options{.RequireServer = !(*local_dashboard && !*send)};
  auto cfg = tna::config::LoadWithOptions(*config_path, options);
  if (!cfg) Fatal("load config: " + cfg.error().text());
  tna::platform::SetLogFileFolder(tna::platform::DirName(cfg->CachePath()));

  if (tna::base::Error err = tna::platform::IgnoreBrokenPipes()) tna::platform::Log(err.text());
  tna::base::Context stop = tna::base::Context::Background().WithCancel();
  tna::platform::StopSignals signals(stop);
  // The agent still runs; a stop then ends it without winding down.
  if (signals.error()) tna::platform::Log(signals.error().text());

  tna::agent::Agent agent = tna::agent::Agent::New(*cfg);

  if (*local_dashboard) {
    auto server = tna::dashboard::New(agent, cfg->Interval(), *send);
    if (tna::base::Error err = server->Run(stop, *dashboard_addr))
      Fatal("dashboard stopped: " + err.text());
    // The collection under way, if any, is not waited for.
    std::_Exit(0);
  }
  if (*once) {
    if (tna::base::Error err = agent.RunOnce(stop)) Fatal("run once: " + err.text());
    return 0;
  }
  if (tna::base::Error err = agent.Run(stop)) Fatal("agent stopped: " + err.text());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything allocates inside libcurl or OpenSSL: the payload's memory figures.
  tna::platform::CountHeapAllocations();
  return RunAgent(argc, argv);
}

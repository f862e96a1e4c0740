// Installs the agent for the current user: files into the local application-data folder, a
// logon task (or a Startup launcher), an entry among the installed apps, an immediate start,
// and a message box with the outcome (options.h: the quiet install, the collector settings
// and the uninstall that deployment tools use).
#include <string>
#include <vector>

#include "agent_command.h"
#include "base/strings.h"
#include "collector.h"
#include "command.h"
#include "config/config.h"
#include "install_log.h"
#include "layout.h"
#include "notice.h"
#include "options.h"
#include "payload.h"
#include "platform/args/args.h"
#include "platform/desktop/desktop_windows.h"
#include "platform/desktop/installed_apps_windows.h"
#include "platform/fs/fs.h"
#include "platform/host/host.h"
#include "platform/process/process.h"
#include "task_definition.h"
#include "uninstall.h"

namespace tna::installer {

namespace {

// A launcher left by an earlier install that had to fall back would start a second agent on
// the same cache beside the task's.
void RemoveStaleStartupFallback() {
  auto startup = StartupFolder();
  if (!startup) return;
  const std::string launcher = platform::JoinPath(*startup, kLauncherName);
  auto existing = platform::ReadFile(launcher);
  if (!existing && existing.error().kind() == base::ErrorKind::kNotFound) return;
  if (base::Error err = platform::RemoveFile(launcher)) {
    logLine("Startup fallback of an earlier install not removed: " + err.text());
    return;
  }
  logLine("Startup fallback of an earlier install removed: " + launcher);
}

}  // namespace

// `program` is the agent's windowless starter.
base::Error createStartupFallback(const std::string& program, const std::string& configPath) {
  auto startup = StartupFolder();
  if (!startup) return startup.error();
  if (base::Error err = platform::MkdirAll(*startup, 0755)) return err;
  const std::string installDir = platform::DirName(program);
  // The folders the install folder was made from, as the user's logon environment holds them.
  std::vector<FolderVariable> folders;
  for (const char* name : {"LOCALAPPDATA", "USERPROFILE"}) {
    std::string value = platform::Getenv(name);
    if (!value.empty()) folders.push_back({name, platform::JoinPath(value, "")});
  }
  auto launcher = StartupLauncher(installDir, program, configPath, folders);
  if (!launcher)
    return base::Error("cannot name " + installDir +
                       " in the Startup launcher: it lies outside LOCALAPPDATA and USERPROFILE");
  return platform::WriteFile(platform::JoinPath(*startup, kLauncherName), *launcher, 0600);
}

base::Error startAgent(const std::string& exePath, const std::string& configPath) {
  return platform::StartDetached(exePath, {"--config", configPath, "--local-dashboard", "--send"},
                                 platform::DirName(exePath));
}

// Registers the logon task from a definition kept beside the install log: support can read
// what was registered and register it again by hand.
base::Error CreateLogonTask(const std::string& installDir, const std::string& program,
                            const std::string& configPath) {
  auto user = platform::CurrentUserName();
  if (!user) return user.error();
  const std::string definition = platform::JoinPath(installDir, "logon-task.xml");
  const LogonTask task{.user = *user,
                       .program = program,
                       .arguments = AgentArguments(configPath),
                       .workingDirectory = installDir};
  if (base::Error err = platform::WriteFile(definition, Utf16File(LogonTaskXml(task)), 0600))
    return err;
  logLine("task definition kept at " + definition);
  auto created = runCommand("schtasks", {"/Create", "/TN", kTaskName, "/XML", definition, "/F"});
  return created ? base::Error() : created.error();
}

namespace {

// The configuration to install: the package's own when it names a collector and none is
// given; else the default with the collector given on the command line or, failing that,
// the one of the configuration it replaces.
std::string ConfigToInstall(const Options& options, const Layout& layout) {
  config::ServerConfig server;
  std::string source;
  if (!options.url.empty()) {
    server = {options.url, options.token};
    source = "the command line";
  } else if (!CollectorOf(agentConfig).URL.empty()) {
    return std::string(agentConfig);
  } else if (auto installed = platform::ReadFile(layout.config)) {
    server = CollectorOf(*installed);
    source = "the configuration it replaces";
  }
  if (server.URL.empty())
    fatal(
        base::Error("this package names no collector: run it with /url=<collector URL> "
                    "/token=<token>"));
  if (base::Error err = config::ValidateCollector(server))
    fatal(base::Error("collector settings: " + err.text()));
  auto text = WithCollector(agentConfig, server);
  if (!text) fatal(text.error());
  logLine("collector settings from " + source);
  return *text;
}

// The copy of this program that the installed apps entry runs to uninstall.
void CopySelf(const Layout& layout) {
  auto self = platform::ExecutablePath();
  if (!self) fatal(self.error());
  if (base::ToLowerASCII(platform::JoinPath(*self, "")) ==
      base::ToLowerASCII(platform::JoinPath(layout.setup, "")))
    return;  // run from the install folder: already in place
  auto bytes = platform::ReadFile(*self);
  if (!bytes) fatal(bytes.error());
  if (base::Error err = platform::WriteFile(layout.setup, *bytes, 0755)) fatal(err);
}

void WriteAppEntry(const Layout& layout) {
  uint64_t bytes = agentBinary.size() + starterBinary.size() + agentConfig.size();
  if (auto setup = platform::ReadFile(layout.setup)) bytes += setup->size();
  const std::string command = QuoteArgument(layout.setup) + " /uninstall";
  const platform::InstalledApp app{
      .key = kAppKey,
      .display_name = "Tresnel Network Agent",
      .display_version = TNA_VERSION,
      .publisher = "Tresnel",
      .install_location = layout.dir,
      .uninstall_string = command,
      .quiet_uninstall_string = command + " /quiet",
      .estimated_size_kib = static_cast<uint32_t>((bytes + 1023) / 1024),
  };
  if (base::Error err = platform::WriteInstalledApp(app)) fatal(err);
  logLine("installed apps entry written: " + app.display_name + " " + app.display_version);
}

int Install(const Options& options, const Layout& layout) {
  logLine("starting Tresnel Agent installer");
  const std::string config = ConfigToInstall(options, layout);

  // Windows keeps a running program's file from being written: the agent of an earlier
  // install goes first. A failure to look is no reason to stop; the writes say what is wrong.
  if (base::Error err = StopInstalledAgent(layout))
    logLine("running agent not checked: " + err.text());
  if (base::Error err = platform::WriteFile(layout.agent, agentBinary, 0755)) fatal(err);
  if (base::Error err = platform::WriteFile(layout.starter, starterBinary, 0755)) fatal(err);
  if (base::Error err = platform::WriteFile(layout.config, config, 0600)) fatal(err);
  // The MSI package installs this program's copy itself.
  if (!options.msi) CopySelf(layout);
  logLine("agent files copied to " + layout.dir);

  // A first install has no task to delete; the failure is in the install log and no more.
  (void)runCommand("schtasks", {"/Delete", "/TN", kTaskName, "/F"});
  // The task and the launcher run the agent through its starter, so it opens no window.
  if (base::Error createErr = CreateLogonTask(layout.dir, layout.starter, layout.config)) {
    logLine("scheduled task failed, trying Startup fallback: " + createErr.text());
    if (base::Error fallbackErr = createStartupFallback(layout.starter, layout.config))
      fatal(JoinErrors(createErr, fallbackErr));
    logLine("Startup fallback created");
  } else {
    RemoveStaleStartupFallback();
  }

  if (options.msi) {
    // The package lists itself among the installed apps; an entry of an earlier install by
    // this program would list the agent twice.
    if (base::Error err = platform::RemoveInstalledApp(kAppKey)) logLine(err.text());
  } else {
    WriteAppEntry(layout);
  }

  if (auto run = runCommand("schtasks", {"/Run", "/TN", kTaskName}); !run) {
    const base::Error& runErr = run.error();
    logLine("scheduled task did not start immediately, trying direct start: " + runErr.text());
    if (base::Error startErr = startAgent(layout.agent, layout.config))
      fatal(JoinErrors(runErr, startErr));
  }

  if (!quiet())
    messageBox(
        "Tresnel Agent instalado.\n\nDashboard local: http://127.0.0.1:9090\nLog: " + layout.log,
        kTitle);
  logLine("installation finished");
  return 0;
}

}  // namespace

int Run(const std::vector<std::string>& args) {
  auto options = ParseOptions(args);
  setQuiet(options ? options->quiet : WantsQuiet(args));
  if (options && options->uninstall) setUninstalling();
  const Layout layout = InstallLayout();
  // An uninstall where nothing is installed has no folder to make.
  const bool uninstall = options && options->uninstall;
  if (!uninstall)
    if (base::Error err = platform::MkdirAll(layout.dir, 0755)) fatal(err);
  openLog(layout.log);
  if (!options) fatal(options.error());
  return uninstall ? Uninstall(*options, layout) : Install(*options, layout);
}

}  // namespace tna::installer

int main(int argc, char** argv) {
  return tna::installer::Run(tna::platform::CommandLineArguments(argc, argv));
}

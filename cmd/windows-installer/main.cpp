// Installs the agent for the current user: files into the local application-data folder, a
// logon task (or a Startup launcher), an immediate start, and a message box with the outcome.
#include <string>
#include <vector>

#include "agent_command.h"
#include "command.h"
#include "install_log.h"
#include "notice.h"
#include "payload.h"
#include "platform/fs/fs.h"
#include "platform/host/host.h"
#include "platform/process/process.h"
#include "platform/desktop/desktop_windows.h"
#include "task_definition.h"

namespace tna::installer {

namespace {

constexpr const char* kTaskName = "Tresnel Network Agent";
constexpr const char* kTitle = "Tresnel Agent";
constexpr const char* kLauncherName = "Tresnel Network Agent.cmd";

std::string Join(std::initializer_list<std::string> parts) {
  std::string out;
  for (const auto& p : parts) out = out.empty() ? p : platform::JoinPath(out, p);
  return out;
}

// The Startup folder, from APPDATA.
base::Expected<std::string> StartupFolder() {
  std::string appData = platform::Getenv("APPDATA");
  if (appData.empty()) return base::Fail("APPDATA is empty; cannot create Startup fallback");
  return Join({appData, "Microsoft", "Windows", "Start Menu", "Programs", "Startup"});
}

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

int Run() {
  std::string localAppData = platform::Getenv("LOCALAPPDATA");
  if (localAppData.empty()) {
    auto home = platform::UserHomeDir();
    if (!home) fatal(home.error());
    localAppData = Join({*home, "AppData", "Local"});
  }
  const std::string installDir = platform::JoinPath(localAppData, "TresnelNetworkAgent");
  if (base::Error err = platform::MkdirAll(installDir, 0755)) fatal(err);

  const std::string installLog = platform::JoinPath(installDir, "install.log");
  openLog(installLog);
  logLine("starting Tresnel Agent installer");

  const std::string exePath = platform::JoinPath(installDir, "tna.exe");
  const std::string starterPath = platform::JoinPath(installDir, "tnaw.exe");
  const std::string configPath = platform::JoinPath(installDir, "config.yaml");
  if (base::Error err = platform::WriteFile(exePath, agentBinary, 0755)) fatal(err);
  if (base::Error err = platform::WriteFile(starterPath, starterBinary, 0755)) fatal(err);
  if (base::Error err = platform::WriteFile(configPath, agentConfig, 0600)) fatal(err);
  logLine("agent files copied to " + installDir);

  // A first install has no task to delete; the failure is in the install log and no more.
  (void)runCommand("schtasks", {"/Delete", "/TN", kTaskName, "/F"});
  // The task and the launcher run the agent through its starter, so it opens no window.
  if (base::Error createErr = CreateLogonTask(installDir, starterPath, configPath)) {
    logLine("scheduled task failed, trying Startup fallback: " + createErr.text());
    if (base::Error fallbackErr = createStartupFallback(starterPath, configPath))
      fatal(JoinErrors(createErr, fallbackErr));
    logLine("Startup fallback created");
  } else {
    RemoveStaleStartupFallback();
  }

  if (auto run = runCommand("schtasks", {"/Run", "/TN", kTaskName}); !run) {
    const base::Error& runErr = run.error();
    logLine("scheduled task did not start immediately, trying direct start: " + runErr.text());
    if (base::Error startErr = startAgent(exePath, configPath)) fatal(JoinErrors(runErr, startErr));
  }

  messageBox(
      "Tresnel Agent instalado.\n\nDashboard local: http://127.0.0.1:9090\nLog: " + installLog,
      kTitle);
  logLine("installation finished");
  return 0;
}

}  // namespace tna::installer

int main() { return tna::installer::Run(); }

// Installs the agent for the current user: files into the local application-data folder, a
// logon task (or a Startup launcher), an immediate start, and a message box with the outcome.
#include <string>
#include <vector>

#include "agent_command.h"
#include "command.h"
#include "install_log.h"
#include "notice.h"
#include "payload.h"
#include "platform/fs.h"
#include "platform/host.h"
#include "platform/process.h"
#include "platform/win/desktop.h"
#include "task_definition.h"

namespace tna::installer {

namespace {

constexpr const char* kTaskName = "Tresnel Network Agent";
constexpr const char* kTitle = "Tresnel Agent";

std::string Join(std::initializer_list<std::string> parts) {
  std::string out;
  for (const auto& p : parts) out = out.empty() ? p : platform::JoinPath(out, p);
  return out;
}

}  // namespace

base::Error createStartupFallback(const std::string& exePath, const std::string& configPath) {
  std::string appData = platform::Getenv("APPDATA");
  if (appData.empty()) return base::Error("APPDATA is empty; cannot create Startup fallback");
  std::string startup =
      Join({appData, "Microsoft", "Windows", "Start Menu", "Programs", "Startup"});
  if (base::Error err = platform::MkdirAll(startup, 0755)) return err;
  return platform::WriteFile(platform::JoinPath(startup, "Tresnel Network Agent.cmd"),
                             StartupLauncher(platform::DirName(exePath), exePath, configPath),
                             0600);
}

base::Error startAgent(const std::string& exePath, const std::string& configPath) {
  return platform::StartDetached(exePath, {"--config", configPath, "--local-dashboard", "--send"},
                                 platform::DirName(exePath));
}

// Registers the logon task from a definition kept beside the install log: support can read
// what was registered and register it again by hand.
base::Error CreateLogonTask(const std::string& installDir, const std::string& exePath,
                            const std::string& configPath) {
  auto user = platform::CurrentUserName();
  if (!user) return user.error();
  const std::string definition = platform::JoinPath(installDir, "logon-task.xml");
  const LogonTask task{.user = *user,
                       .program = exePath,
                       .arguments = AgentArguments(configPath),
                       .workingDirectory = installDir};
  if (base::Error err = platform::WriteFile(definition, Utf16File(LogonTaskXml(task)), 0600))
    return err;
  logLine("task definition kept at " + definition);
  return runCommand("schtasks", {"/Create", "/TN", kTaskName, "/XML", definition, "/F"}).second;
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
  const std::string configPath = platform::JoinPath(installDir, "config.yaml");
  if (base::Error err = platform::WriteFile(exePath, agentBinary, 0755)) fatal(err);
  if (base::Error err = platform::WriteFile(configPath, agentConfig, 0600)) fatal(err);
  logLine("agent files copied to " + installDir);

  runCommand("schtasks", {"/Delete", "/TN", kTaskName, "/F"});
  if (base::Error createErr = CreateLogonTask(installDir, exePath, configPath)) {
    logLine("scheduled task failed, trying Startup fallback: " + createErr.text());
    if (base::Error fallbackErr = createStartupFallback(exePath, configPath))
      fatal(JoinErrors(createErr, fallbackErr));
    logLine("Startup fallback created");
  }

  auto [runOut, runErr] = runCommand("schtasks", {"/Run", "/TN", kTaskName});
  if (runErr) {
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

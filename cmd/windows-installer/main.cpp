// Installs the agent for the current user: files into the local application-data folder, a
// logon task (or a Startup launcher), an immediate start, and a message box with the outcome.
#include <string>
#include <vector>

#include "command.h"
#include "install_log.h"
#include "notice.h"
#include "payload.h"
#include "platform/desktop.h"
#include "platform/fs.h"
#include "platform/process.h"

namespace tna::installer {

namespace {

constexpr const char* kTaskName = "Tresnel Network Agent";
constexpr const char* kTitle = "Tresnel Agent";

std::string join(std::initializer_list<std::string> parts) {
  std::string out;
  for (const auto& p : parts) out = out.empty() ? p : platform::JoinPath(out, p);
  return out;
}

}  // namespace

Error createStartupFallback(const std::string& exePath, const std::string& configPath) {
  std::string appData = platform::Getenv("APPDATA");
  if (appData.empty()) return Error("APPDATA is empty; cannot create Startup fallback");
  std::string startup = join({appData, "Microsoft", "Windows", "Start Menu", "Programs", "Startup"});
  if (Error err = platform::MkdirAll(startup, 0755)) return err;
  // The empty title keeps the command processor from taking the quoted path as one.
  std::string script = "@echo off\r\nstart \"\" \"" + exePath + "\" --config \"" + configPath +
                       "\" --local-dashboard --send\r\n";
  return platform::WriteFile(platform::JoinPath(startup, "Tresnel Network Agent.cmd"), script, 0600);
}

Error startAgent(const std::string& exePath, const std::string& configPath) {
  return platform::StartDetached(exePath, {"--config", configPath, "--local-dashboard", "--send"},
                                 platform::DirName(exePath));
}

int run() {
  std::string localAppData = platform::Getenv("LOCALAPPDATA");
  if (localAppData.empty()) {
    auto home = platform::UserHomeDir();
    if (!home) fatal(home.error());
    localAppData = join({*home, "AppData", "Local"});
  }
  const std::string installDir = platform::JoinPath(localAppData, "TresnelNetworkAgent");
  if (Error err = platform::MkdirAll(installDir, 0755)) fatal(err);

  const std::string installLog = platform::JoinPath(installDir, "install.log");
  openLog(installLog);
  logLine("starting Tresnel Agent installer");

  const std::string exePath = platform::JoinPath(installDir, "tna.exe");
  const std::string configPath = platform::JoinPath(installDir, "config.yaml");
  if (Error err = platform::WriteFile(exePath, agentBinary, 0755)) fatal(err);
  if (Error err = platform::WriteFile(configPath, agentConfig, 0600)) fatal(err);
  logLine("agent files copied to " + installDir);

  const std::string taskCommand = "\"" + exePath + "\" --config \"" + configPath + "\" --local-dashboard --send";

  runCommand("schtasks", {"/Delete", "/TN", kTaskName, "/F"});
  auto [createOut, createErr] = runCommand(
      "schtasks", {"/Create", "/TN", kTaskName, "/SC", "ONLOGON", "/TR", taskCommand, "/RL", "LIMITED", "/F"});
  if (createErr) {
    logLine("scheduled task failed, trying Startup fallback: " + createErr.text());
    if (Error fallbackErr = createStartupFallback(exePath, configPath)) fatal(joinErrors(createErr, fallbackErr));
    logLine("Startup fallback created");
  }

  auto [runOut, runErr] = runCommand("schtasks", {"/Run", "/TN", kTaskName});
  if (runErr) {
    logLine("scheduled task did not start immediately, trying direct start: " + runErr.text());
    if (Error startErr = startAgent(exePath, configPath)) fatal(joinErrors(runErr, startErr));
  }

  messageBox("Tresnel Agent instalado.\n\nDashboard local: http://127.0.0.1:9090\nLog: " + installLog, kTitle);
  logLine("installation finished");
  return 0;
}

}  // namespace tna::installer

int main() { return tna::installer::run(); }

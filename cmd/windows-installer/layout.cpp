#include "layout.h"

#include <chrono>

#include "install_log.h"
#include "notice.h"
#include "platform/desktop/desktop_windows.h"
#include "platform/fs/fs.h"
#include "platform/process/stop_windows.h"

namespace tna::installer {

namespace {

std::string Join(std::initializer_list<std::string> parts) {
  std::string out;
  for (const auto& p : parts) out = out.empty() ? p : platform::JoinPath(out, p);
  return out;
}

// Enough for a collection under way to end its network waits and cache its payload.
constexpr std::chrono::seconds kStopWait{15};

}  // namespace

Layout InstallLayout() {
  std::string localAppData = platform::Getenv("LOCALAPPDATA");
  if (localAppData.empty()) {
    auto home = platform::UserHomeDir();
    if (!home) fatal(home.error());
    localAppData = Join({*home, "AppData", "Local"});
  }
  Layout l;
  l.dir = platform::JoinPath(localAppData, "TresnelNetworkAgent");
  l.log = platform::JoinPath(l.dir, "install.log");
  l.agent = platform::JoinPath(l.dir, "tna.exe");
  l.starter = platform::JoinPath(l.dir, "tnaw.exe");
  l.config = platform::JoinPath(l.dir, "config.yaml");
  l.setup = platform::JoinPath(l.dir, "tna-setup.exe");
  l.definition = platform::JoinPath(l.dir, "logon-task.xml");
  l.data = platform::JoinPath(l.dir, "data");
  return l;
}

base::Expected<std::string> StartupFolder() {
  std::string appData = platform::Getenv("APPDATA");
  if (appData.empty()) return base::Fail("APPDATA is empty; cannot create Startup fallback");
  return Join({appData, "Microsoft", "Windows", "Start Menu", "Programs", "Startup"});
}

base::Error StopInstalledAgent(const Layout& layout) {
  auto stopped = platform::StopProgramsIn(layout.dir, {"tna.exe", "tnaw.exe"}, kStopWait);
  if (!stopped) return stopped.error();
  if (stopped->asked == 0) return {};
  logLine("running agent stopped: " + std::to_string(stopped->asked) +
          " processes asked to stop, " + std::to_string(stopped->forced) + " ended by force");
  return {};
}

}  // namespace tna::installer

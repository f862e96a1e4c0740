#include "platform/log/log.h"

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

#include "base/log_line.h"
#include "platform/clock/clock.h"
#include "platform/log/console.h"
#include "platform/fs/fs.h"
#include "platform/log/log_file.h"

namespace tna::platform {

namespace {
std::mutex g_log_mu;
std::optional<LogFile> g_log_file;  // only while standard error is shown nowhere
}  // namespace

void SetLogFileFolder(const std::string& folder) {
  if (StandardErrorShown()) return;
  std::lock_guard lock(g_log_mu);
  g_log_file.emplace(JoinPath(folder, "agent.log"), kLogFileLimit);
}

void Log(std::string_view message) {
  std::string line = base::LogLine(ToLocal(std::chrono::system_clock::now()), message);
  std::lock_guard lock(g_log_mu);
  if (g_log_file) {
    g_log_file->Write(line);
  } else {
    WriteStandardError(line);
  }
}

void Fatal(std::string_view message) {
  Log(message);
  // Like an immediate exit: threads still working must not see the process tear down.
  std::_Exit(1);
}

}  // namespace tna::platform

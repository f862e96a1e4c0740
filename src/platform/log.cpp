#include "platform/log.h"

#include <cstdlib>
#include <mutex>
#include <string>

#include "base/log_line.h"
#include "platform/clock.h"
#include "platform/console.h"

namespace tna::platform {

namespace {
std::mutex g_log_mu;
}

void Log(std::string_view message) {
  std::string line = base::LogLine(ToLocal(std::chrono::system_clock::now()), message);
  std::lock_guard lock(g_log_mu);
  WriteStandardError(line);
}

void Fatal(std::string_view message) {
  Log(message);
  // Like an immediate exit: threads still working must not see the process tear down.
  std::_Exit(1);
}

}  // namespace tna::platform

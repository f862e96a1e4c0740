#include "platform/log.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/clock.h"
#include "platform/console.h"

namespace tna::platform {

namespace {
std::mutex g_log_mu;
}

void Log(std::string_view message) {
  LocalTime lt = ToLocal(std::chrono::system_clock::now());
  char prefix[32];
  std::snprintf(prefix, sizeof prefix, "%04d/%02d/%02d %02d:%02d:%02d ", lt.year, lt.month, lt.day,
                lt.hour, lt.minute, lt.second);
  std::string line(prefix);
  line.append(message);
  if (line.back() != '\n') line.push_back('\n');
  std::lock_guard lock(g_log_mu);
  WriteStandardError(line);
}

void Fatal(std::string_view message) {
  Log(message);
  // Like an immediate exit: threads still working must not see the process tear down.
  std::_Exit(1);
}

}  // namespace tna::platform

#include "install_log.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "platform/clock/clock.h"
#include "platform/fs/fs.h"
#include "platform/desktop/desktop_windows.h"

namespace tna::installer {

namespace {
std::optional<platform::File> logFile;
std::string logFilePath;
}  // namespace

void openLog(const std::string& path) {
  auto file = platform::File::Open(path, platform::File::Mode::kAppend, 0600);
  if (!file) return;
  logFile = std::move(*file);
  logFilePath = path;
}

void closeLog() {
  logFile.reset();
  logFilePath.clear();
}

void logLine(std::string_view line) {
  if (!logFile) return;
  std::string text = nowString();
  text += ' ';
  text.append(line);
  text += '\n';
  (void)logFile->Write(text);
}

std::string nowString() {
  base::LocalTime t = platform::ToLocal(std::chrono::system_clock::now());
  char buf[40];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day,
                        t.hour, t.minute, t.second);
  std::string out(buf, static_cast<size_t>(n));
  if (t.offset_seconds == 0) return out + "Z";
  int minutes = std::abs(t.offset_seconds) / 60;
  std::snprintf(buf, sizeof buf, "%c%02d:%02d", t.offset_seconds < 0 ? '-' : '+', minutes / 60,
                minutes % 60);
  return out + buf;
}

std::string logPath() {
  if (logFile) return logFilePath;
  return platform::JoinPath(platform::TempDir(), "tresnel-agent-install.log");
}

}  // namespace tna::installer

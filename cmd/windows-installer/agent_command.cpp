#include "agent_command.h"

namespace tna::installer {

std::string QuoteArgument(std::string_view arg) {
  std::string out = "\"";
  size_t slashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    out.append(c == '"' ? slashes * 2 + 1 : slashes, '\\');
    slashes = 0;
    out += c;
  }
  out.append(slashes * 2, '\\');
  out += '"';
  return out;
}

std::string AgentArguments(const std::string& configPath) {
  return "--config " + QuoteArgument(configPath) + " --local-dashboard --send";
}

std::string StartupLauncher(const std::string& installDir, const std::string& exePath,
                            const std::string& configPath) {
  // The empty title keeps the command processor from taking the quoted path as one. Windows
  // paths hold no quotes, so the program and /D folder need quoting only.
  std::string line =
      "start \"\" /D \"" + installDir + "\" \"" + exePath + "\" " + AgentArguments(configPath);
  // A script expands %...% even inside quotes; a doubled percent sign stays one.
  std::string escaped;
  for (char c : line) {
    escaped += c;
    if (c == '%') escaped += '%';
  }
  return "@echo off\r\n" + escaped + "\r\n";
}

}  // namespace tna::installer

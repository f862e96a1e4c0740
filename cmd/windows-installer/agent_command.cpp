#include "agent_command.h"

namespace tna::installer {

namespace {

bool IsAscii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// A script expands %...% even inside quotes; a doubled percent sign stays one.
std::string EscapePercent(std::string_view text) {
  std::string out;
  for (char c : text) {
    out += c;
    if (c == '%') out += '%';
  }
  return out;
}

// `path` as the script names it; nullopt when it cannot.
std::optional<std::string> ScriptPath(const std::string& path,
                                      const std::vector<FolderVariable>& folders) {
  if (IsAscii(path)) return EscapePercent(path);
  for (const auto& folder : folders) {
    std::string_view value = folder.value;
    while (!value.empty() && IsSeparator(value.back())) value.remove_suffix(1);
    if (value.empty() || !path.starts_with(value)) continue;
    std::string_view rest = std::string_view(path).substr(value.size());
    if (!rest.empty() && !IsSeparator(rest.front())) continue;  // C:\Users\Jo is not C:\Users\João
    if (!IsAscii(rest)) continue;
    return "%" + folder.name + "%" + EscapePercent(rest);
  }
  return std::nullopt;
}

}  // namespace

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

std::optional<std::string> StartupLauncher(const std::string& installDir,
                                           const std::string& program,
                                           const std::string& configPath,
                                           const std::vector<FolderVariable>& folders) {
  auto dir = ScriptPath(installDir, folders);
  auto exe = ScriptPath(program, folders);
  auto config = ScriptPath(configPath, folders);
  if (!dir || !exe || !config) return std::nullopt;
  // The empty title keeps the command processor from taking the quoted path as one. Windows
  // paths hold no quotes, so the program and /D folder need quoting only.
  return "@echo off\r\nstart \"\" /D \"" + *dir + "\" \"" + *exe + "\" " + AgentArguments(*config) +
         "\r\n";
}

}  // namespace tna::installer

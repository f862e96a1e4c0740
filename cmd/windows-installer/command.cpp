#include "command.h"

#include "install_log.h"
#include "platform/context.h"
#include "platform/process.h"

namespace tna::installer {

namespace {

std::string trimSpace(const std::string& s) {
  constexpr const char* kSpace = " \t\n\v\f\r";
  size_t begin = s.find_first_not_of(kSpace);
  if (begin == std::string::npos) return {};
  size_t end = s.find_last_not_of(kSpace);
  return s.substr(begin, end - begin + 1);
}

std::string joinArgs(const std::vector<std::string>& args) {
  std::string out;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) out += ' ';
    out += args[i];
  }
  return out;
}

}  // namespace

std::pair<std::string, Error> runCommand(const std::string& name, const std::vector<std::string>& args) {
  const std::string joined = joinArgs(args);
  logLine("running: " + name + " " + joined);
  auto run = platform::RunCommand(platform::Context::Background(), name, args, platform::OutputMode::kCombined);
  std::string text = trimSpace(run.output);
  if (!text.empty()) logLine("output: " + text);
  if (!run.error) return {text, Error()};
  std::string message = name + " " + joined + " failed: " + run.error.text() + "; output: " + text;
  return {text, Error::Wrap(std::move(message), run.error)};
}

Error joinErrors(const Error& first, const Error& second) { return Error(first.text() + "\n" + second.text()); }

}  // namespace tna::installer

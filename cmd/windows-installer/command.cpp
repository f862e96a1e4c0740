#include "command.h"

#include "base/context.h"
#include "base/strings.h"
#include "install_log.h"
#include "platform/process/process.h"

namespace tna::installer {

namespace {

std::string JoinArgs(const std::vector<std::string>& args) {
  std::string out;
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) out += ' ';
    out += args[i];
  }
  return out;
}

}  // namespace

base::Expected<std::string> runCommand(const std::string& name,
                                       const std::vector<std::string>& args) {
  const std::string joined = JoinArgs(args);
  logLine("running: " + name + " " + joined);
  auto run = platform::RunCommand(base::Context::Background(), name, args,
                                  platform::OutputMode::kCombined);
  std::string text(base::Trim(run.output));
  if (!text.empty()) logLine("output: " + text);
  if (!run.error) return text;
  std::string message = name + " " + joined + " failed: " + run.error.text() + "; output: " + text;
  return base::Fail(base::Error::Wrap(std::move(message), run.error));
}

base::Error JoinErrors(const base::Error& first, const base::Error& second) {
  return base::Error(first.text() + "\n" + second.text());
}

}  // namespace tna::installer

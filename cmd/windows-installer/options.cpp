#include "options.h"

#include "base/strings.h"

namespace tna::installer {

namespace {

// The option's name in lower case with its "=" when it takes a value ("/url="), and the value.
std::pair<std::string, std::string> Split(const std::string& arg) {
  const size_t eq = arg.find('=');
  if (eq == std::string::npos) return {base::ToLowerASCII(arg), ""};
  return {base::ToLowerASCII(arg.substr(0, eq + 1)), arg.substr(eq + 1)};
}

}  // namespace

bool WantsQuiet(const std::vector<std::string>& args) {
  for (const auto& a : args)
    if (Split(a).first == "/quiet") return true;
  return false;
}

base::Expected<Options> ParseOptions(const std::vector<std::string>& args) {
  Options o;
  for (const auto& arg : args) {
    auto [name, value] = Split(arg);
    if (name == "/quiet") {
      o.quiet = true;
    } else if (name == "/uninstall") {
      o.uninstall = true;
    } else if (name == "/purge") {
      o.purge = true;
    } else if (name == "/msi") {
      o.msi = true;
    } else if (name == "/url=") {
      o.url = value;
    } else if (name == "/token=") {
      o.token = value;
    } else if (!name.starts_with("/")) {
      // Not echoed: it may be a value that lost its option, such as a token.
      return base::Fail("unexpected argument: every option starts with /");
    } else {
      return base::Fail("unknown option " + name +
                        "; the options are /quiet, /url=, /token=, /uninstall and /purge");
    }
  }
  if (o.purge && !o.uninstall) return base::Fail("/purge goes with /uninstall");
  if (o.uninstall && (!o.url.empty() || !o.token.empty()))
    return base::Fail("/url= and /token= go with an install, not with /uninstall");
  if (o.url.empty() != o.token.empty()) return base::Fail("/url= and /token= go together");
  return o;
}

}  // namespace tna::installer

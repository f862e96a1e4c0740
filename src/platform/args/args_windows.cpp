#include <windows.h>
#include <shellapi.h>

#include "platform/args/args.h"
#include "platform/text/text_windows.h"

namespace tna::platform {

std::vector<std::string> CommandLineArguments(int argc, char** argv) {
  int n = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &n);
  if (!wide) {
    // Without the wide form the narrow one is still better than nothing.
    if (argc <= 1) return {};
    return std::vector<std::string>(argv + 1, argv + argc);
  }
  std::vector<std::string> args;
  for (int i = 1; i < n; ++i) args.push_back(win::Narrow(wide[i]));
  LocalFree(wide);
  return args;
}

}  // namespace tna::platform

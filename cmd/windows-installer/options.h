#pragma once

#include <string>
#include <vector>

#include "base/error.h"

// The installer's command line. Without options it is the program a person double-clicks: it
// installs and tells the outcome in a message box. Deployment tools add:
//   /quiet                 no box: the exit status (0 or 1) is the outcome, the reason in the log
//   /url=<URL> /token=<T>  the collector, written into the installed configuration
//   /uninstall [/purge]    remove the agent; /purge also removes its data folder
//   /msi                   run by the MSI package, which keeps the installed apps entry and
//                          this program's own copy itself
// Names are taken in any letter case, as Windows programs take them.
namespace tna::installer {

struct Options {
  bool quiet = false;
  bool uninstall = false;
  bool purge = false;
  bool msi = false;
  // Empty when not given; an empty value counts as not given (an MSI property left unset).
  std::string url;
  std::string token;
};

// The options, or an error that names the faulty one. A value is never quoted in the error:
// a mistyped /token= would show the token.
base::Expected<Options> ParseOptions(const std::vector<std::string>& args);

// Whether /quiet is among `args`, for reporting an error of ParseOptions itself.
bool WantsQuiet(const std::vector<std::string>& args);

}  // namespace tna::installer

#pragma once

#include <string>
#include <vector>

namespace tna::platform {

// The program's arguments after its own name, as UTF-8. On Windows they are read again from
// the wide command line: `argv` holds them in the ANSI code page, which cannot carry a profile
// folder such as C:\Users\João on every system.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

}  // namespace tna::platform

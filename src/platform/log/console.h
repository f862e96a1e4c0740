#pragma once

#include <string_view>

namespace tna::platform {

// Writes `text` to standard error unchanged (no line-end translation), in as few writes as the
// platform allows. Errors are ignored: there is nowhere left to report them.
void WriteStandardError(std::string_view text);

// Whether what goes to standard error can be read: a terminal, a file or a pipe. On Windows
// false for a program with no console window whose standard error goes to no file or pipe, as
// when the logon task, the Startup launcher or the installer starts the agent.
bool StandardErrorShown();

}  // namespace tna::platform

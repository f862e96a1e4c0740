#pragma once

#include "layout.h"
#include "options.h"

namespace tna::installer {

// Removes the agent: stops it, removes the logon task, the Startup launcher, the programs,
// the configuration and the installed apps entry; the data folder (undelivered payloads,
// identifier, logs) stays unless /purge. The install log names everything removed (after
// /purge, which takes the install folder too, that log is tresnel-agent-uninstall.log in the
// temporary folder). Returns the exit status: 0, or 1 through fatal when something could not
// be removed.
int Uninstall(const Options& options, const Layout& layout);

}  // namespace tna::installer

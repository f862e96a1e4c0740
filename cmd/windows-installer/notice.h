#pragma once

#include <string>

#include "base/error.h"

namespace tna::installer {

// Shows a modal message box and returns when the user closes it.
void messageBox(const std::string& message, const std::string& title);

// The error box's heading says an uninstall failed rather than an install.
void setUninstalling();

// In quiet mode no box is shown: the exit status and the install log tell the outcome.
void setQuiet(bool quiet);
bool quiet();

// Logs the error, shows it (unless quiet) in the error box with the log's path, writes it to
// standard error and ends the process with status 1.
[[noreturn]] void fatal(const base::Error& err);

}  // namespace tna::installer

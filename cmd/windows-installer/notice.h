#pragma once

#include <string>

#include "base/error.h"

namespace tna::installer {

// Shows a modal message box and returns when the user closes it.
void messageBox(const std::string& message, const std::string& title);

// Logs the error, shows it in the error box with the log's path, writes it to standard error
// and ends the process with status 1.
[[noreturn]] void fatal(const base::Error& err);

}  // namespace tna::installer

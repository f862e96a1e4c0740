#pragma once

#include <string>
#include <vector>

#include "base/error.h"

namespace tna::installer {

// Runs `name` (found on the search path) with `args` to completion, logging the command line
// and its trimmed combined output, and returns that output. On a start failure or a non-zero
// exit the error reads "<name> <args> failed: <cause>; output: <output>" and keeps the cause
// reachable.
base::Expected<std::string> runCommand(const std::string& name,
                                       const std::vector<std::string>& args);

// Two errors as one: the first text, a line feed, the second text.
base::Error JoinErrors(const base::Error& first, const base::Error& second);

}  // namespace tna::installer

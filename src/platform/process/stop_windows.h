#pragma once

#ifndef _WIN32
#error "Windows only"
#endif

#include <chrono>
#include <string>
#include <vector>

#include "base/error.h"

// Ending the programs that run from one folder (Windows build only): an installer stops the
// agent and its starter before it replaces their files, which Windows keeps from being
// written while they run.
namespace tna::platform {

struct StopOutcome {
  int asked = 0;   // processes that were running and got the close request
  int forced = 0;  // of those, the ones still running after the wait, ended at once
};

// Stops every process of this user in this session whose executable is one of `names` (file
// names such as "tna.exe") inside `folder`, compared without regard to case: first as
// taskkill without /F does, by a close request to each of its top-level windows (the agent
// stops cleanly on it); then waits until all have ended or `wait` has passed, and ends the
// ones left. Processes of another folder, user or session are never touched, nor this one.
base::Expected<StopOutcome> StopProgramsIn(const std::string& folder,
                                           const std::vector<std::string>& names,
                                           std::chrono::milliseconds wait);

}  // namespace tna::platform

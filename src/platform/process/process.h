#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace tna::platform {

enum class OutputMode {
  kCombined,    // standard output and standard error into one text, in arrival order
  kStdoutOnly,  // standard output only; standard error is discarded
};

struct CommandResult {
  std::string output;
  // Empty when the program ran and exited with status 0. Otherwise the platform's text:
  // the lookup failure, "exit status N", or "signal: killed" when it was ended early.
  base::Error error;
};

// Finds `name` on the executable search path (with the executable extensions on Windows).
// A name holding a path separator is checked as it stands. The error reads
// exec: "name": executable file not found in $PATH
base::Expected<std::string> LookPath(const std::string& name);

inline constexpr size_t kMaxCommandOutput = 1 << 20;

// Runs `program` (looked up with LookPath) with `args`, directly and never through a shell,
// with standard input empty, and waits for it to end. It is killed when `ctx` ends or when
// `limit` has passed. Output beyond `max_output` bytes is read and dropped. The child inherits
// this process's environment, with the NAME=value entries of `env` replacing or added to it.
CommandResult RunCommand(const base::Context& ctx, const std::string& program,
                         const std::vector<std::string>& args, OutputMode mode,
                         std::chrono::nanoseconds limit = std::chrono::nanoseconds::max(),
                         size_t max_output = kMaxCommandOutput,
                         const std::vector<std::string>& env = {});

// Windows build only: starts `program` (looked up with LookPath) with `args` in the working
// directory `dir`, its standard streams on the null device, with a hidden window and no
// console, and returns without waiting or keeping any hold on it: it runs on after this
// process ends.
base::Error StartDetached(const std::string& program, const std::vector<std::string>& args,
                          const std::string& dir);

// Windows build only: runs `program` (looked up with LookPath) with `args` in this process's
// working directory, with its standard streams on the null device and a console of its own
// that has no window (console programs it runs share that console, so they show none
// either), and waits for it to end. It is ended with this process where jobs can nest
// (Windows 8 and later). Returns its exit status.
base::Expected<int> RunWithoutWindow(const std::string& program,
                                     const std::vector<std::string>& args);

// Windows build only: the path of this program's executable file.
base::Expected<std::string> ExecutablePath();

}  // namespace tna::platform

#pragma once

// The system half of RunCommand, one implementation per system (process_posix.cpp,
// process_windows.cpp).

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "platform/process/process.h"

namespace tna::platform::processsys {

// How a program that RunFound ran came to its end.
struct Ended {
  // Empty after an exit with status 0; else the start failure or the exit ("exit status N",
  // "signal: killed").
  base::Error error;
  // It was ended on purpose because `ctx` ended or the time ran out.
  bool killed = false;
};

// Starts the program at `path` (`program` as its own name in its arguments) and waits for it
// until it exits, `ctx` ends or `limit` has passed since it started (EndOf), keeping the first
// `max_output` bytes of its output in `output`.
Ended RunFound(const base::Context& ctx, const std::string& path, const std::string& program,
               const std::vector<std::string>& args, OutputMode mode,
               std::chrono::nanoseconds limit, size_t max_output,
               const std::vector<std::string>& env, std::string& output);

// When a program started now must be stopped: after `limit`, or when `ctx` reaches its
// deadline if that comes first.
base::Context::Clock::time_point EndOf(const base::Context& ctx, std::chrono::nanoseconds limit);

}  // namespace tna::platform::processsys

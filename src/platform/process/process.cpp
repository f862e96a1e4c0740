// What running a command means on every system: finding the program, a context that has
// already ended, when the time runs out, and why a program that was stopped counts as failed.
#include "platform/process/process.h"

#include "platform/process/process_sys.h"

namespace tna::platform {

namespace processsys {

base::Context::Clock::time_point EndOf(const base::Context& ctx, std::chrono::nanoseconds limit) {
  using Clock = base::Context::Clock;
  Clock::time_point end = ctx.Deadline();
  auto now = Clock::now();
  if (limit < end - now) end = now + limit;
  return end;
}

}  // namespace processsys

CommandResult RunCommand(const base::Context& ctx, const std::string& program,
                         const std::vector<std::string>& args, OutputMode mode,
                         std::chrono::nanoseconds limit, size_t max_output,
                         const std::vector<std::string>& env) {
  CommandResult result;
  auto path = LookPath(program);
  if (!path) {
    result.error = path.error();
    return result;
  }
  if (ctx.Done()) {
    result.error = ctx.Err();
    return result;
  }

  processsys::Ended ended =
      processsys::RunFound(ctx, *path, program, args, mode, limit, max_output, env, result.output);
  result.error = std::move(ended.error);
  if (!result.error && ended.killed) {
    // It finished cleanly just as it was being stopped; report why it was stopped.
    result.error = ctx.Done() ? ctx.Err() : base::Context::DeadlineExceeded();
  }
  return result;
}

}  // namespace tna::platform

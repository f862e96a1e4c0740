// tnaw.exe, the agent without a window: the logon task and the Startup launcher run it with
// the agent's own arguments, and it runs tna.exe from its folder with a console that has no
// window, waits for it and ends with its exit status.
//
// Why a starter rather than an agent built for the GUI subsystem: the agent typed in a
// terminal stays a console program, so the shell waits for it, its exit status and help reach
// that shell, and Ctrl+C stops it. A GUI program that borrows its parent's console gives the
// prompt back at once and mixes its lines into the next command's. And a console program
// started without a console window still has a console, which the ping, PowerShell and wmic
// runs of every collection share instead of each opening a window of its own.
//
// Waiting keeps the scheduler's view true: the task runs as long as the agent does, so one
// instance at a time holds, the agent's exit status is the task's result, and ending the task
// ends the agent.
#include <string>

#include "config/config.h"
#include "platform/args/args.h"
#include "platform/fs/fs.h"
#include "platform/log/log.h"
#include "platform/process/process.h"

int main(int argc, char** argv) {
  // A failure to start shows nowhere: keep it where the agent keeps its lines by default.
  tna::platform::SetLogFileFolder(tna::platform::DirName(tna::config::kDefaultCachePath));
  auto self = tna::platform::ExecutablePath();
  if (!self) tna::platform::Fatal("start agent: " + self.error().text());
  const std::string agent = tna::platform::JoinPath(tna::platform::DirName(*self), "tna.exe");
  auto status =
      tna::platform::RunWithoutWindow(agent, tna::platform::CommandLineArguments(argc, argv));
  if (!status) tna::platform::Fatal("start agent: " + status.error().text());
  return *status;
}

#pragma once

#include <chrono>
#include <string>
#include <vector>

#include <sys/types.h>

namespace tna::testing {

struct ProgramResult {
  int exit_code = -1;  // -1 when it ended by a signal
  int signal = 0;
  std::string out;
  std::string err;
};

// A program started by a test, with its output captured into files.
class Program {
 public:
  // Starts `argv[0]` (a path) with `argv` in `cwd`; `env` entries "K=V" are added to ours.
  Program(const std::vector<std::string>& argv, const std::string& cwd,
          const std::vector<std::string>& env = {});
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  pid_t pid() const { return pid_; }
  void Signal(int sig) const;
  // Waits for the end, killing the program after `limit`.
  ProgramResult Wait(std::chrono::milliseconds limit = std::chrono::seconds(60));
  // Standard error written so far.
  std::string ErrSoFar() const;

 private:
  pid_t pid_ = -1;
  std::string out_path_, err_path_;
  bool waited_ = false;
};

// Starts and waits.
ProgramResult RunProgram(const std::vector<std::string>& argv, const std::string& cwd,
                         std::chrono::milliseconds limit = std::chrono::seconds(60),
                         const std::vector<std::string>& env = {});

}  // namespace tna::testing

#include "support/subprocess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "support/files.h"

extern char** environ;

namespace tna::testing {

namespace {
std::atomic<int> g_counter{0};
}  // namespace

Program::Program(const std::vector<std::string>& argv, const std::string& cwd,
                 const std::vector<std::string>& env) {
  std::string base = std::string(std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "/tmp") +
                     "/tna-test-" + std::to_string(getpid()) + "-" + std::to_string(g_counter++);
  out_path_ = base + ".out";
  err_path_ = base + ".err";
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) envs.emplace_back(*e);
  for (const auto& e : env) envs.push_back(e);

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    int in = open("/dev/null", O_RDONLY);
    int out = open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
      _exit(126);
    if (chdir(cwd.c_str()) != 0) _exit(126);
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : envs) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
}

Program::~Program() {
  if (!waited_) Wait(std::chrono::milliseconds(0));
  unlink(out_path_.c_str());
  unlink(err_path_.c_str());
}

void Program::Signal(int sig) const { kill(pid_, sig); }

std::string Program::ErrSoFar() const { return Slurp(err_path_); }

ProgramResult Program::Wait(std::chrono::milliseconds limit) {
  ProgramResult r;
  int status = 0;
  auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    pid_t w = waitpid(pid_, &status, WNOHANG);
    if (w == pid_) break;
    if (std::chrono::steady_clock::now() >= until) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  waited_ = true;
  if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
  r.out = Slurp(out_path_);
  r.err = Slurp(err_path_);
  return r;
}

ProgramResult RunProgram(const std::vector<std::string>& argv, const std::string& cwd,
                         std::chrono::milliseconds limit, const std::vector<std::string>& env) {
  Program p(argv, cwd, env);
  return p.Wait(limit);
}

}  // namespace tna::testing

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#include "base/quote.h"
#include "platform/process/process.h"
#include "platform/process/process_sys.h"
#include "platform/text/text_posix.h"

extern char** environ;

namespace tna::platform {

namespace {

using Clock = base::Context::Clock;

base::Error ExecError(const std::string& name, const std::string& why) {
  return base::Error("exec: " + base::QuoteText(name) + ": " + why);
}

// 0 when `path` is a file this process may execute, else the errno-style reason; a stat
// failure is reported through *stat_failed so the caller can word it as the stat error.
int CheckExecutable(const std::string& path, bool* stat_failed) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    *stat_failed = true;
    return errno;
  }
  *stat_failed = false;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0) return 0;
  // Some sandboxes refuse the call itself; the mode bits are the best answer left.
  if (errno != ENOSYS && errno != EPERM) return errno;
  return (st.st_mode & 0111) != 0 ? 0 : EACCES;
}

// A descriptor closed on scope exit.
struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Reset(); }
  void Reset() {
    if (fd >= 0) close(fd);
    fd = -1;
  }
};

// Texts of the common signals as the exit descriptions name them.
std::string SignalName(int sig) {
  switch (sig) {
    case SIGHUP:
      return "hangup";
    case SIGINT:
      return "interrupt";
    case SIGQUIT:
      return "quit";
    case SIGILL:
      return "illegal instruction";
    case SIGTRAP:
      return "trace/breakpoint trap";
    case SIGABRT:
      return "aborted";
    case SIGBUS:
      return "bus error";
    case SIGFPE:
      return "floating point exception";
    case SIGKILL:
      return "killed";
    case SIGUSR1:
      return "user defined signal 1";
    case SIGSEGV:
      return "segmentation fault";
    case SIGUSR2:
      return "user defined signal 2";
    case SIGPIPE:
      return "broken pipe";
    case SIGALRM:
      return "alarm clock";
    case SIGTERM:
      return "terminated";
    default:
      return "signal " + std::to_string(sig);
  }
}

// Empty for a clean exit, else "exit status N" or "signal: NAME".
base::Error StatusError(int status) {
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return base::Error();
    return base::Error("exit status " + std::to_string(WEXITSTATUS(status)));
  }
  if (WIFSIGNALED(status)) {
    std::string text = "signal: " + SignalName(WTERMSIG(status));
    if (WCOREDUMP(status)) text += " (core dumped)";
    return base::Error(std::move(text));
  }
  return base::Error("exit status unknown");
}

int WaitBlocking(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// A descriptor that becomes readable when `pid` ends, or -1 where the system has none.
int OpenPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
  // Made with close-on-exec set.
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

// Keeps the first `max` bytes read from the pipe and drops the rest.
class Collector {
 public:
  Collector(std::string& out, size_t max) : out_(out), max_(max) {}

  // Reads what is available now. False once the write end is closed everywhere.
  bool ReadAvailable(int fd) {
    std::array<char, 16384> buf;
    for (;;) {
      ssize_t n = read(fd, buf.data(), buf.size());
      if (n > 0) {
        size_t keep = std::min(static_cast<size_t>(n), max_ - std::min(max_, out_.size()));
        out_.append(buf.data(), keep);
        continue;
      }
      if (n == 0) return false;
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK;
    }
  }

 private:
  std::string& out_;
  size_t max_;
};

int PollTimeout(Clock::time_point end) {
  if (end == Clock::time_point::max()) return -1;
  auto now = Clock::now();
  if (now >= end) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(end - now).count();
  return static_cast<int>(std::min<long long>(ms, 1 << 30));
}

// This process's environment with the NAME=value entries of `extra` replacing or added to it.
std::vector<std::string> ChildEnvironment(const std::vector<std::string>& extra) {
  const auto name = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string_view entry(*e);
    if (std::none_of(extra.begin(), extra.end(),
                     [&](const std::string& x) { return name(x) == name(entry); }))
      env.emplace_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

}  // namespace

base::Expected<std::string> LookPath(const std::string& name) {
  bool stat_failed = false;
  if (name.find('/') != std::string::npos) {
    int err = CheckExecutable(name, &stat_failed);
    if (err == 0) return name;
    return base::Fail(
        ExecError(name, stat_failed ? "stat " + name + ": " + ErrnoText(err) : ErrnoText(err)));
  }
  const char* env = std::getenv("PATH");
  std::string path = env ? env : "";
  if (!path.empty()) {
    size_t start = 0;
    for (;;) {
      size_t colon = path.find(':', start);
      std::string dir =
          path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
      if (dir.empty()) dir = ".";
      std::string candidate = dir.back() == '/' ? dir + name : dir + "/" + name;
      if (CheckExecutable(candidate, &stat_failed) == 0) {
        // A program found through a relative entry would depend on the working directory.
        if (candidate[0] != '/') {
          return base::Fail(
              ExecError(name, "cannot run executable found relative to current directory"));
        }
        return candidate;
      }
      if (colon == std::string::npos) break;
      start = colon + 1;
    }
  }
  return base::Fail(ExecError(name, "executable file not found in $PATH"));
}

}  // namespace tna::platform

namespace tna::platform::processsys {

Ended RunFound(const base::Context& ctx, const std::string& path, const std::string& program,
               const std::vector<std::string>& args, OutputMode mode,
               std::chrono::nanoseconds limit, size_t max_output,
               const std::vector<std::string>& env, std::string& output) {
  int p[2];
  if (pipe2(p, O_CLOEXEC) != 0) return {base::Error("pipe: " + ErrnoText(errno))};
  Fd out_r(p[0]), out_w(p[1]);
  // The read end alone never blocks: the wait below must also see the exit and the stop.
  if (fcntl(out_r.fd, F_SETFL, O_NONBLOCK) != 0) return {base::Error("fcntl: " + ErrnoText(errno))};
  if (pipe2(p, O_CLOEXEC | O_NONBLOCK) != 0) return {base::Error("pipe: " + ErrnoText(errno))};
  Fd wake_r(p[0]), wake_w(p[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_w.fd, 1);
  if (mode == OutputMode::kCombined) {
    posix_spawn_file_actions_adddup2(&actions, out_w.fd, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
  // Also covers descriptors other code opened without close-on-exec.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
#endif

  // The child starts with no blocked signals and default handling of those an agent
  // commonly ignores or catches.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argv_store;
  argv_store.reserve(args.size() + 1);
  argv_store.push_back(program);
  argv_store.insert(argv_store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  argv.reserve(argv_store.size() + 1);
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> env_store;
  std::vector<char*> envp;
  if (!env.empty()) {
    env_store = ChildEnvironment(env);
    envp.reserve(env_store.size() + 1);
    for (auto& e : env_store) envp.push_back(e.data());
    envp.push_back(nullptr);
  }

  pid_t pid = -1;
  int rc = posix_spawn(&pid, path.c_str(), &actions, &attr, argv.data(),
                       env.empty() ? environ : envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  out_w.Reset();
  if (rc != 0) return {base::Error("fork/exec " + path + ": " + ErrnoText(rc))};
  Fd pidfd(OpenPidFd(pid));
  const Clock::time_point end = EndOf(ctx, limit);

  Collector collect(output, max_output);
  bool pipe_open = true;
  bool exited = false;
  int status = 0;
  {
    auto wake = ctx.OnCancel([fd = wake_w.fd] {
      char c = 1;
      (void)!write(fd, &c, 1);
    });
    for (;;) {
      std::array<pollfd, 3> fds{};
      nfds_t n = 0;
      if (pipe_open) fds[n++] = {out_r.fd, POLLIN, 0};
      fds[n++] = {wake_r.fd, POLLIN, 0};
      if (pidfd.fd >= 0) fds[n++] = {pidfd.fd, POLLIN, 0};
      int timeout = PollTimeout(end);
      // Without a process descriptor the exit is only seen by asking now and then.
      if (pidfd.fd < 0 && (timeout < 0 || timeout > 50)) timeout = 50;
      if (poll(fds.data(), n, timeout) < 0 && errno != EINTR) break;
      if (pipe_open) pipe_open = collect.ReadAvailable(out_r.fd);
      if (pidfd.fd < 0 || (fds[n - 1].revents & (POLLIN | POLLHUP)) != 0) {
        pid_t r = waitpid(pid, &status, WNOHANG);
        if (r == pid) {
          exited = true;
          break;
        }
      }
      if (ctx.Done() || Clock::now() >= end) break;
    }
  }

  bool killed = false;
  if (!exited) {
    kill(pid, SIGKILL);
    killed = true;
    status = WaitBlocking(pid);
  }
  // Whatever the child wrote before it ended is still in the pipe.
  if (pipe_open) collect.ReadAvailable(out_r.fd);

  return {StatusError(status), killed};
}

}  // namespace tna::platform::processsys

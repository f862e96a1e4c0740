#include "support/netns_child.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

namespace tna::testing {
namespace {

std::string FindIpTool() {
  for (const char* p : {"/usr/sbin/ip", "/sbin/ip", "/usr/bin/ip", "/bin/ip"}) {
    if (::access(p, X_OK) == 0) return p;
  }
  return "";
}

void WriteAll(int fd, const std::string& s) {
  size_t off = 0;
  while (off < s.size()) {
    ssize_t n = ::write(fd, s.data() + off, s.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

// Child side: one status letter, then the text.
[[noreturn]] void Finish(int fd, char status, const std::string& text) {
  WriteAll(fd, std::string(1, status) + text);
  ::close(fd);
  ::_exit(0);
}

std::string RunIp(const std::string& ip, const std::string& line) {
  std::vector<std::string> words{ip};
  std::istringstream in(line);
  for (std::string w; in >> w;) words.push_back(w);
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid < 0) return std::string("fork: ") + std::strerror(errno);
  if (pid == 0) {
    ::execv(ip.c_str(), argv.data());
    ::_exit(127);
  }
  int st = 0;
  while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(st) || WEXITSTATUS(st) != 0)
    return "ip " + line + ": failed (status " + std::to_string(st) + ")";
  return "";
}

std::string ReadAllAndReap(int fd, pid_t pid, int* status) {
  std::string got;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  while (::waitpid(pid, status, 0) < 0 && errno == EINTR) {
  }
  return got;
}

// Forks a child that runs `body` (which ends the child through Finish) and hands back its
// answer: the status letter decides the outcome.
NamespaceRun RunChild(const std::function<void(int out)>& body) {
  NamespaceRun run;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    run.text = std::string("pipe: ") + std::strerror(errno);
    return run;
  }
  pid_t pid = ::fork();
  if (pid < 0) {
    run.text = std::string("fork: ") + std::strerror(errno);
    ::close(fds[0]);
    ::close(fds[1]);
    return run;
  }
  if (pid == 0) {
    ::close(fds[0]);
    body(fds[1]);
    Finish(fds[1], 'F', "the child ended without an answer");
  }
  ::close(fds[1]);
  int st = 0;
  std::string got = ReadAllAndReap(fds[0], pid, &st);
  if (got.empty()) {
    run.text = "the namespace child ended without an answer (status " + std::to_string(st) + ")";
    return run;
  }
  run.text = got.substr(1);
  run.outcome = got[0] == 'O'   ? NamespaceRun::Outcome::kOk
                : got[0] == 'S' ? NamespaceRun::Outcome::kSkipped
                                : NamespaceRun::Outcome::kFailed;
  return run;
}

// In a child: new network, UTS and mount namespaces with /sys showing the new network's
// interfaces. Ends the child with a skip when the system refuses.
void EnterFreshNamespaces(int out) {
  if (::unshare(CLONE_NEWNET | CLONE_NEWUTS | CLONE_NEWNS) != 0) {
    Finish(out, 'S',
           std::string("needs network, UTS and mount namespaces (unshare was refused: ") +
               std::strerror(errno) + ")");
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0) {
    Finish(out, 'S',
           std::string("cannot mount sysfs for the new namespace: ") + std::strerror(errno));
  }
}

}  // namespace

std::vector<std::string> LabNetwork() {
  return {
      "link set lo up",
      "link add veth0 address 0a:00:27:00:00:07 type veth peer name veth1 address "
      "00:11:22:33:44:55",
      "link set veth0 addrgenmode none",
      "link set veth1 addrgenmode none",
      "link set veth0 up",
      "link set veth1 up",
      "addr add 192.168.77.1/24 dev veth0",
      "addr add fe80::1234/64 dev veth0 nodad",
      "link add vb0 address aa:bb:cc:00:00:01 type veth peer name vb1 address aa:bb:cc:00:00:02",
      "link set vb0 addrgenmode none",
      "link set vb0 up",
      "tuntap add tun0 mode tun",
      "link set tun0 addrgenmode none",
      "link set tun0 up",
      "addr add 10.8.0.1 peer 10.8.0.2 dev tun0",
  };
}

std::string RunInForkedChild(const std::function<std::string()>& fn) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::string("pipe: ") + std::strerror(errno);
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return std::string("fork: ") + std::strerror(errno);
  }
  if (pid == 0) {
    ::close(fds[0]);
    std::string out;
    try {
      out = fn();
    } catch (const std::exception& e) {
      out = std::string("exception in the child: ") + e.what();
    }
    WriteAll(fds[1], out);
    ::_exit(0);
  }
  ::close(fds[1]);
  int st = 0;
  return ReadAllAndReap(fds[0], pid, &st);
}

// Ends the child with what `fn` returned.
[[noreturn]] void FinishWith(int out, const std::function<std::string()>& fn) {
  try {
    Finish(out, 'O', fn());
  } catch (const std::exception& e) {
    Finish(out, 'F', std::string("exception in the child: ") + e.what());
  }
}

NamespaceRun RunInFreshNamespaces(const std::vector<std::string>& ip_commands,
                                  const std::function<std::string()>& fn,
                                  const std::string& hostname) {
  const std::string ip = FindIpTool();
  if (ip.empty() && !ip_commands.empty()) {
    return {NamespaceRun::Outcome::kSkipped, "the ip tool (iproute2) is not installed"};
  }
  return RunChild([&](int out) {
    EnterFreshNamespaces(out);
    if (!hostname.empty() && ::sethostname(hostname.data(), hostname.size()) != 0) {
      Finish(out, 'F', std::string("sethostname: ") + std::strerror(errno));
    }
    for (const std::string& line : ip_commands) {
      std::string err = RunIp(ip, line);
      if (!err.empty()) Finish(out, 'F', err);
    }
    FinishWith(out, fn);
  });
}

NamespaceLab::NamespaceLab(const Setup& setup) {
  const std::string ip = FindIpTool();
  if (ip.empty()) {
    state_ = {NamespaceRun::Outcome::kSkipped, "the ip tool (iproute2) is not installed"};
    return;
  }
  if (!setup.resolv_conf.empty()) {
    char path[] = "/tmp/tna-lab-resolv-XXXXXX";
    int fd = ::mkstemp(path);
    if (fd < 0) {
      state_.text = std::string("mkstemp: ") + std::strerror(errno);
      return;
    }
    WriteAll(fd, setup.resolv_conf);
    ::fchmod(fd, 0644);
    ::close(fd);
    resolv_file_ = path;
  }
  int status[2], hold[2];
  if (::pipe2(status, O_CLOEXEC) != 0 || ::pipe2(hold, O_CLOEXEC) != 0) {
    state_.text = std::string("pipe: ") + std::strerror(errno);
    return;
  }
  pid_ = ::fork();
  if (pid_ < 0) {
    state_.text = std::string("fork: ") + std::strerror(errno);
    return;
  }
  if (pid_ == 0) {
    ::close(status[0]);
    ::close(hold[1]);
    const int out = status[1];
    EnterFreshNamespaces(out);
    if (!resolv_file_.empty() &&
        ::mount(resolv_file_.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0) {
      Finish(out, 'F', std::string("bind the lab's resolver file: ") + std::strerror(errno));
    }
    for (const std::string& line : setup.ip_commands) {
      std::string err = RunIp(ip, line);
      if (!err.empty()) Finish(out, 'F', err);
    }
    WriteAll(out, "O");
    ::close(out);
    // Holds the namespaces until the lab's end of the pipe closes.
    char c;
    while (::read(hold[0], &c, 1) < 0 && errno == EINTR) {
    }
    ::_exit(0);
  }
  ::close(status[1]);
  ::close(hold[0]);
  hold_ = hold[1];
  // The holder closes its end once the lab stands, or when it fails.
  std::string got;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(status[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  ::close(status[0]);
  if (got.empty()) {
    state_.text = "the lab's holder ended without an answer";
  } else {
    state_.text = got.substr(1);
    state_.outcome = got[0] == 'O'   ? NamespaceRun::Outcome::kOk
                     : got[0] == 'S' ? NamespaceRun::Outcome::kSkipped
                                     : NamespaceRun::Outcome::kFailed;
  }
}

NamespaceLab::~NamespaceLab() {
  if (hold_ >= 0) ::close(hold_);
  if (pid_ > 0) {
    while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  if (!resolv_file_.empty()) ::unlink(resolv_file_.c_str());
}

NamespaceRun NamespaceLab::Run(const std::function<std::string()>& fn) const {
  if (state_.outcome != NamespaceRun::Outcome::kOk) return state_;
  return RunChild([&](int out) {
    // Mount first: entering it needs a process of one thread, which a forked child is.
    for (const char* ns : {"mnt", "uts", "net"}) {
      const std::string path = "/proc/" + std::to_string(pid_) + "/ns/" + ns;
      int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0 || ::setns(fd, 0) != 0)
        Finish(out, 'F', "enter " + path + ": " + std::strerror(errno));
      ::close(fd);
    }
    FinishWith(out, fn);
  });
}

std::string NamespaceLab::Ip(const std::string& line) const {
  const std::string ip = FindIpTool();
  NamespaceRun run = Run([&] { return RunIp(ip, line); });
  if (run.outcome != NamespaceRun::Outcome::kOk) return run.text.empty() ? "failed" : run.text;
  return run.text;
}

std::vector<std::string> NamespaceLab::Enter(const std::string& dir) const {
  return {"/usr/bin/nsenter", "--target", std::to_string(pid_), "--net",
          "--mount",          "--uts",    "--wd=" + dir,        "--"};
}

}  // namespace tna::testing

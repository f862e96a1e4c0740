#include "support/netns_child.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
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

NamespaceRun RunInFreshNamespaces(const std::vector<std::string>& ip_commands,
                                  const std::function<std::string()>& fn,
                                  const std::string& hostname) {
  NamespaceRun run;
  const std::string ip = FindIpTool();
  if (ip.empty() && !ip_commands.empty()) {
    run.outcome = NamespaceRun::Outcome::kSkipped;
    run.text = "the ip tool (iproute2) is not installed";
    return run;
  }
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
    const int out = fds[1];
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
    if (!hostname.empty() && ::sethostname(hostname.data(), hostname.size()) != 0) {
      Finish(out, 'F', std::string("sethostname: ") + std::strerror(errno));
    }
    for (const std::string& line : ip_commands) {
      std::string err = RunIp(ip, line);
      if (!err.empty()) Finish(out, 'F', err);
    }
    try {
      Finish(out, 'O', fn());
    } catch (const std::exception& e) {
      Finish(out, 'F', std::string("exception in the child: ") + e.what());
    }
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

}  // namespace tna::testing

#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace tna::testing {

struct NamespaceRun {
  enum class Outcome { kOk, kSkipped, kFailed };
  Outcome outcome = Outcome::kFailed;
  std::string text;  // what `fn` returned, or why it was skipped or failed
};

// Forks a child with network, UTS and mount namespaces of its own (/sys remounted there, so
// /sys/class/net shows the child's interfaces), sets `hostname` when not empty, runs each
// `ip` command line of `ip_commands` (split at blanks), then runs `fn` and hands back its
// text. Skipped where the namespaces or the ip tool are not available.
NamespaceRun RunInFreshNamespaces(const std::vector<std::string>& ip_commands,
                                  const std::function<std::string()>& fn,
                                  const std::string& hostname = "");

// `ip` commands for a small lab network, in this kernel order: lo (up); veth1 and veth0, a
// veth pair with hardware addresses 00:11:22:33:44:55 and 0a:00:27:00:00:07, both up,
// veth0 holding 192.168.77.1/24 and fe80::1234/64; vb1 and vb0, a pair with
// aa:bb:cc:00:00:02 and aa:bb:cc:00:00:01 where only vb0 is up (so without carrier); tun0,
// up, without hardware address, holding 10.8.0.1 with peer 10.8.0.2. No address is
// generated automatically.
std::vector<std::string> LabNetwork();

// A network lab made once and used by many cases: a process that holds network, mount and UTS
// namespaces of its own (/sys remounted there), set up with `ip` commands as
// RunInFreshNamespaces does, and optionally a resolver file of its own bound over
// /etc/resolv.conf. It lives until the lab is destroyed.
class NamespaceLab {
 public:
  struct Setup {
    std::vector<std::string> ip_commands;
    std::string resolv_conf;  // the text of /etc/resolv.conf inside; empty: the host's file
  };
  explicit NamespaceLab(const Setup& setup);
  ~NamespaceLab();
  NamespaceLab(const NamespaceLab&) = delete;
  NamespaceLab& operator=(const NamespaceLab&) = delete;

  // kOk once the lab stands; kSkipped or kFailed with why not.
  const NamespaceRun& state() const { return state_; }

  // Runs `fn` in a forked child that has entered the lab's namespaces; as
  // RunInFreshNamespaces.
  NamespaceRun Run(const std::function<std::string()>& fn) const;
  // Runs one `ip` command line inside (split at blanks); empty when it succeeded, else why not.
  std::string Ip(const std::string& line) const;
  // The start of a command line that runs a program inside, in the folder `dir`: nsenter
  // and its options.
  std::vector<std::string> Enter(const std::string& dir) const;

 private:
  pid_t pid_ = -1;
  int hold_ = -1;  // the holder lives while this end of its pipe is open
  std::string resolv_file_;
  NamespaceRun state_;
};

// Runs `fn` in a forked child (same namespaces) and hands back its text; for tests that
// change process-wide state such as the effective user or the processor affinity.
std::string RunInForkedChild(const std::function<std::string()>& fn);

// Skips the current test unless `run` completed; fails it with the child's text on a setup error.
#define TNA_REQUIRE_NAMESPACE_RUN(run)                                                  \
  do {                                                                                  \
    if ((run).outcome == ::tna::testing::NamespaceRun::Outcome::kSkipped)               \
      GTEST_SKIP() << (run).text;                                                       \
    ASSERT_EQ((run).outcome, ::tna::testing::NamespaceRun::Outcome::kOk) << (run).text; \
  } while (0)

}  // namespace tna::testing

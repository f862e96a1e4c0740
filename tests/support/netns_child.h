#pragma once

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
NamespaceRun RunInFreshNamespaces(const std::vector<std::string>& ip_commands, const std::function<std::string()>& fn,
                                  const std::string& hostname = "");

// Skips the current test unless `run` completed; fails it with the child's text on a setup error.
#define TNA_REQUIRE_NAMESPACE_RUN(run)                                                        \
  do {                                                                                        \
    if ((run).outcome == ::tna::testing::NamespaceRun::Outcome::kSkipped) GTEST_SKIP() << (run).text; \
    ASSERT_EQ((run).outcome, ::tna::testing::NamespaceRun::Outcome::kOk) << (run).text;       \
  } while (0)

}  // namespace tna::testing

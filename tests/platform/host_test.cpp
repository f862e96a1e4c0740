#include "platform/host/host.h"

#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "support/netns_child.h"

namespace tna::platform {
namespace {

TEST(HostnameTest, ReadsTheNameAsSetEvenWithBlanks) {
  auto run = testing::RunInFreshNamespaces(
      {},
      [] {
        auto h = Hostname();
        return h ? *h : "error: " + h.error().text();
      },
      "Lab PC");
  TNA_REQUIRE_NAMESPACE_RUN(run);
  EXPECT_EQ(run.text, "Lab PC");
}

// Runs `fn` in a forked child under effective user id `uid`.
std::string AsEffectiveUser(uid_t uid, std::string (*fn)()) {
  return testing::RunInForkedChild(
      [&] { return seteuid(uid) == 0 ? fn() : std::string("seteuid failed"); });
}

std::string UserOrError() {
  auto u = CurrentUserName();
  return u ? "ok " + *u : "error " + u.error().text();
}

TEST(CurrentUserNameTest, EffectiveUserAndUnknownUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to switch the effective user id";
  EXPECT_EQ(AsEffectiveUser(0, UserOrError), "ok root");
  // An id with no account: the lookup fails, naming the id.
  EXPECT_EQ(AsEffectiveUser(54321, UserOrError), "error user: unknown userid 54321");
}

}  // namespace
}  // namespace tna::platform

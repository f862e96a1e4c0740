#include "platform/host/host.h"

#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "support/netns_child.h"

namespace tna::platform {
namespace {

TEST(Sha1HexTest, KnownDigests) {
  const struct {
    std::string in;
    const char* want;
  } cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {std::string("a\0b", 3), "4a3dec2d1f8245280855c42db0ee4239f917fdb8"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const auto& c : cases) EXPECT_EQ(Sha1Hex(c.in), c.want) << c.in.size() << " bytes";
}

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

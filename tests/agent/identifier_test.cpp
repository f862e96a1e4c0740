#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "agent/identifier.h"
#include "platform/digest/digest.h"
#include "platform/host/host.h"
#include "support/files.h"
#include "support/gtest/test_name.h"

namespace tna::agent {
namespace {

namespace fs = std::filesystem;
using tna::testing::Slurp;

TEST(SanitizeID, Table) {
  struct Case {
    std::string in, want;
  };
  const Case cases[] = {
      {"Lab PC", "lab-pc"},
      {"Lab--PC", "lab-pc"},
      {"lab pc", "lab-pc"},
      {"  --Lab_PC!!--  ", "lab-pc"},
      {"MY-PC-1234abcd", "my-pc-1234abcd"},
      {"a-b", "a-b"},
      {"a - b", "a-b"},
      {"", "agent"},
      {"---", "agent"},
      {"Ünïcödé", "n-c-d"},
      {"日本語", "agent"},
      {"\xff\xfe"
       "ab\xc3",
       "ab"},  // invalid bytes count as one disallowed character each
      {"\xe2\x84\xaa"
       "ey",
       "key"},  // KELVIN SIGN lower-cases to k
      {"\xc4\xb0"
       "stanbul",
       "istanbul"},
      {"host.example.com", "host-example-com"},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitizeID(c.in), c.want) << c.in;
}

class ResolveAgentID : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = tna::testing::FreshTestPath("agentid");
    cache = (dir / "data" / "agent-cache.jsonl").string();
    id_file = dir / "data" / "agent-id";
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(dir / "data", fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir, ec);
  }
  void Write(const std::string& content) { tna::testing::WriteText(id_file, content); }
  // What a machine with this test's interfaces derives.
  static std::string Derived() {
    std::string host = *platform::Hostname();
    std::string input = host;
    for (const auto& mac : networkInterfacesForID()) input += mac;
    return sanitizeID(host) + "-" + platform::Sha1Hex(input).substr(0, 8);
  }

  fs::path dir;
  std::string cache;
  fs::path id_file;
};

TEST_F(ResolveAgentID, ConfiguredIdentifiersAreUsedAsWrittenLessBlanks) {
  const std::pair<std::string, std::string> cases[] = {{"office-7", "office-7"},
                                                       {"  office-7\t", "office-7"},
                                                       {"Office 7", "Office 7"},
                                                       {"AUTO", "AUTO"}};
  for (const auto& [in, want] : cases) EXPECT_EQ(resolveAgentID(in, cache), want) << in;
  EXPECT_FALSE(fs::exists(dir));  // the identifier file is never touched
}

TEST_F(ResolveAgentID, AutoDerivesAndStoresTheIdentifier) {
  for (const char* configured : {"auto", " auto ", "", "  "}) {
    fs::remove_all(dir);
    std::string id = resolveAgentID(configured, cache);
    EXPECT_EQ(id, Derived()) << configured;
    EXPECT_EQ(Slurp(id_file), id);
    struct stat st {};
    ASSERT_EQ(stat(id_file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(id_file.parent_path().c_str(), &st), 0);
    EXPECT_EQ(
        st.st_mode & 0777, 0755u & ~[] {
          mode_t m = umask(0);
          umask(m);
          return m;
        }());
  }
}

TEST_F(ResolveAgentID, StoredIdentifierIsReadBackSanitizedAndNotRewritten) {
  Write("MY-PC-1234abcd\n");
  EXPECT_EQ(resolveAgentID("auto", cache), "my-pc-1234abcd");
  EXPECT_EQ(Slurp(id_file), "MY-PC-1234abcd\n");
}

TEST_F(ResolveAgentID, UnusableStoredIdentifierIsReplaced) {
  for (const char* content : {"agent", "   \n", "!!!", ""}) {
    Write(content);
    EXPECT_EQ(resolveAgentID("auto", cache), Derived()) << content;
    EXPECT_EQ(Slurp(id_file), Derived());
  }
}

TEST_F(ResolveAgentID, CachePathWithoutDirectoryPutsTheFileInTheWorkingDirectory) {
  fs::create_directories(dir);
  auto old = fs::current_path();
  fs::current_path(dir);
  std::string id = resolveAgentID("auto", "cache.jsonl");
  fs::current_path(old);
  EXPECT_EQ(Slurp(dir / "agent-id"), id);
}

TEST_F(ResolveAgentID, ReadOnlyDirectoryDerivesWithoutStoring) {
  if (geteuid() == 0) GTEST_SKIP() << "root writes into read-only directories";
  fs::create_directories(dir / "data");
  fs::permissions(dir / "data", fs::perms::owner_read | fs::perms::owner_exec);
  EXPECT_EQ(resolveAgentID("auto", cache), Derived());
  EXPECT_FALSE(fs::exists(id_file));
}

TEST_F(ResolveAgentID, UnwritableLocationDerivesWithoutStoring) {
  // A cache folder below a regular file can never be created, not even by root.
  fs::create_directories(dir);
  std::ofstream(dir / "file") << "x";
  std::string below_file = (dir / "file" / "data" / "cache.jsonl").string();
  EXPECT_EQ(resolveAgentID("auto", below_file), Derived());
  EXPECT_FALSE(fs::exists(dir / "file" / "data"));
}

}  // namespace
}  // namespace tna::agent

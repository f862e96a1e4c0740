#include <windows.h>

#include <filesystem>
#include <system_error>

#include <gtest/gtest.h>

#include "platform/fs/fs.h"
#include "platform/fs_cases.h"
#include "platform/host/host.h"

namespace tna::platform {
namespace {

TEST(WindowsPaths, JoinAndDirName) {
  struct Case {
    const char* dir;
    const char* name;
    const char* joined;
  } joins[] = {
      {"C:\\Users\\a\\AppData\\Local", "TresnelNetworkAgent",
       "C:\\Users\\a\\AppData\\Local\\TresnelNetworkAgent"},
      {"C:\\x\\\\y\\", "z", "C:\\x\\y\\z"},
      {"data", "agent-id", "data\\agent-id"},
      {"data/cache", "../agent-id", "data\\agent-id"},
      {"", "a/b", "a\\b"},
      {".", "agent-id", "agent-id"},
      {"C:", "x", "C:x"},
      {"\\\\server\\share", "f", "\\\\server\\share\\f"},
  };
  for (const auto& c : joins)
    EXPECT_EQ(JoinPath(c.dir, c.name), c.joined) << c.dir << " + " << c.name;

  struct DirCase {
    const char* path;
    const char* dir;
  } dirs[] = {
      {"data/agent-cache.jsonl", "data"},
      {"agent-cache.jsonl", "."},
      {"C:\\a\\b.txt", "C:\\a"},
      {"C:\\b.txt", "C:\\"},
      {"C:b.txt", "C:."},
      {"\\\\server\\share\\f", "\\\\server\\share\\"},
  };
  for (const auto& c : dirs) EXPECT_EQ(DirName(c.path), c.dir) << c.path;
}

class WindowsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    for (wchar_t* p = temp; *p; ++p) dir_ += static_cast<char>(*p);
    // A folder per test, emptied of an earlier run's files: the cases shared with Linux use
    // the same names.
    dir_ += "tna-fs-test-";
    dir_ += ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    ASSERT_FALSE(MkdirAll(dir_ + "\\sub\\deeper", 0755));
  }
  DWORD Attributes(const std::string& path) {
    std::wstring w(path.begin(), path.end());
    return GetFileAttributesW(w.c_str());
  }
  std::string dir_;
};

TEST_F(WindowsFiles, OwnerWriteBitDecidesReadOnly) {
  const std::string writable = dir_ + "\\writable", locked = dir_ + "\\locked";
  // Leftovers of an earlier run, if any.
  (void)RemoveFile(writable);
  SetFileAttributesW(std::wstring(locked.begin(), locked.end()).c_str(), FILE_ATTRIBUTE_NORMAL);
  (void)RemoveFile(locked);
  ASSERT_FALSE(WriteFile(writable, "a", 0600));
  ASSERT_FALSE(WriteFile(locked, "b", 0444));
  EXPECT_EQ(Attributes(writable) & FILE_ATTRIBUTE_READONLY, 0u);
  EXPECT_NE(Attributes(locked) & FILE_ATTRIBUTE_READONLY, 0u);
}

// The cases every system shares (platform/fs_cases.h).
TEST_F(WindowsFiles, WriteFileThenReadFile) { testing::ExpectWriteFileThenReadFile(dir_); }
TEST_F(WindowsFiles, MkdirAllBlockedByFile) { testing::ExpectMkdirAllBlockedByFile(dir_); }
TEST_F(WindowsFiles, RemoveAndRename) { EXPECT_TRUE(testing::ExpectRemoveAndRename(dir_)); }
TEST_F(WindowsFiles, AppendAddsToEndAndTruncateReplaces) {
  testing::ExpectAppendAddsToEndAndTruncateReplaces(dir_);
}
TEST_F(WindowsFiles, RemoveAllTakesTheTree) { testing::ExpectRemoveAllTakesTheTree(dir_); }
TEST_F(WindowsFiles, SizeAndReadAt) { testing::ExpectSizeAndReadAt(dir_); }
TEST_F(WindowsFiles, StampFollowsTheFile) { EXPECT_TRUE(testing::ExpectStampFollowsTheFile(dir_)); }

TEST_F(WindowsFiles, MissingFileIsNotFoundAndNamed) {
  const std::string gone = dir_ + "\\sub\\gone.txt";
  auto r = ReadFile(gone);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), base::ErrorKind::kNotFound);
  EXPECT_TRUE(r.error().text().starts_with("open " + gone + ": ")) << r.error().text();
}

// The digest's cases run here too (tests/platform/digest_test.cpp).
TEST(WindowsHost, Names) {
  auto host = Hostname();
  ASSERT_TRUE(host) << host.error().text();
  EXPECT_FALSE(host->empty());
  auto user = CurrentUserName();
  ASSERT_TRUE(user) << user.error().text();
  EXPECT_NE(user->find('\\'), std::string::npos) << *user;
}

}  // namespace
}  // namespace tna::platform

#include <windows.h>

#include <gtest/gtest.h>

#include "platform/digest/digest.h"
#include "platform/fs/fs.h"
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
    dir_ += "tna-fs-test";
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

TEST_F(WindowsFiles, ReadWriteAppendRenameRemove) {
  const std::string a = dir_ + "\\sub\\a.txt", b = dir_ + "\\sub\\b.txt";
  ASSERT_FALSE(WriteFile(a, "one\n", 0600));
  {
    auto f = File::Open(a, File::Mode::kAppend, 0600);
    ASSERT_TRUE(f) << f.error().text();
    ASSERT_FALSE(f->Write("two\n"));
  }
  EXPECT_EQ(ReadFile(a).value_or("?"), "one\ntwo\n");
  {
    auto f = File::Open(a, File::Mode::kRead);
    ASSERT_TRUE(f) << f.error().text();
    EXPECT_EQ(f->Size().value_or(0), 8u);
    char buf[8] = {};
    EXPECT_EQ(f->ReadAt(buf, 8, 5).value_or(0), 3u);
    EXPECT_EQ(std::string(buf, 3), "wo\n");
    EXPECT_EQ(f->ReadAt(buf, 1, 8).value_or(9), 0u);
  }
  ASSERT_FALSE(WriteFile(b, "old", 0600));
  ASSERT_FALSE(Rename(a, b));
  EXPECT_EQ(ReadFile(b).value_or("?"), "one\ntwo\n");
  ASSERT_FALSE(RemoveFile(b));
  EXPECT_FALSE(RemoveFile(b));  // already gone counts as success

  auto gone = ReadFile(b);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().kind(), base::ErrorKind::kNotFound);
  EXPECT_TRUE(gone.error().text().starts_with("open " + b + ": ")) << gone.error().text();
}

TEST_F(WindowsFiles, RemoveAllTakesTheTree) {
  const std::string tree = dir_ + "\\tree";
  ASSERT_FALSE(MkdirAll(tree + "\\a\\b", 0755));
  ASSERT_FALSE(WriteFile(tree + "\\a\\b\\f", "x", 0600));
  ASSERT_FALSE(WriteFile(tree + "\\g", "y", 0600));
  ASSERT_FALSE(RemoveAll(tree));
  EXPECT_EQ(Attributes(tree), INVALID_FILE_ATTRIBUTES);
  EXPECT_FALSE(RemoveAll(tree)) << "a missing path counts as removed";
}

TEST_F(WindowsFiles, StampFollowsTheFile) {
  const std::string path = dir_ + "\\stamped", next = dir_ + "\\stamped-next";
  (void)RemoveFile(path);
  auto missing = StampOf(path);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), base::ErrorKind::kNotFound);

  ASSERT_FALSE(WriteFile(path, "one\n", 0600));
  auto first = StampOf(path);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(first->size, 4u);
  EXPECT_TRUE(StampOf(path).value() == *first);
  {
    auto f = File::Open(path, File::Mode::kAppend, 0600);
    ASSERT_TRUE(f) << f.error().text();
    ASSERT_FALSE(f->Write("two\n"));
    auto own = f->Stamp();  // a writer may read its own stamp
    ASSERT_TRUE(own) << own.error().text();
    EXPECT_EQ(own->size, 8u);
    EXPECT_TRUE(StampOf(path).value() == *own);
  }
  auto appended = StampOf(path);
  ASSERT_TRUE(appended);
  EXPECT_FALSE(*appended == *first);

  ASSERT_FALSE(WriteFile(next, "ONE\nTWO\n", 0600));
  ASSERT_FALSE(Rename(next, path));
  auto replaced = StampOf(path);
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->size, 8u);
  EXPECT_NE(replaced->file, appended->file);
}

TEST_F(WindowsFiles, MkdirAllOverAFile) {
  const std::string file = dir_ + "\\plain";
  ASSERT_FALSE(WriteFile(file, "x", 0600));
  EXPECT_EQ(MkdirAll(file, 0755).text(), "mkdir " + file + ": not a directory");
  EXPECT_TRUE(MkdirAll(file + "\\child", 0755));
}

TEST(WindowsHost, DigestAndNames) {
  EXPECT_EQ(Sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(Sha1Hex(""), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
  auto host = Hostname();
  ASSERT_TRUE(host) << host.error().text();
  EXPECT_FALSE(host->empty());
  auto user = CurrentUserName();
  ASSERT_TRUE(user) << user.error().text();
  EXPECT_NE(user->find('\\'), std::string::npos) << *user;
}

}  // namespace
}  // namespace tna::platform

#pragma once

// Cases of the file layer that read the same on every system: the Linux tests
// (tests/platform/fs_test.cpp) and the Windows ones (tests/windows/platform/fs_test.cpp) run
// each in an empty folder of their own, `dir`.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/fs/fs.h"
#include "support/files.h"

namespace tna::platform::testing {

// `rel` ("a/b") inside `dir`, with this system's separator.
inline std::string In(const std::string& dir, const std::string& rel) {
  std::filesystem::path p(rel);
  return (std::filesystem::path(dir) / p.make_preferred()).string();
}

inline void ExpectWriteFileThenReadFile(const std::string& dir) {
  const std::string blob = In(dir, "blob");
  std::string data;
  for (int i = 0; i < 40000; ++i)
    data.push_back(static_cast<char>(i * 7));  // > one read chunk, with NULs
  ASSERT_FALSE(WriteFile(blob, data, 0600));
  auto got = ReadFile(blob);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, data);

  // Truncates a longer file.
  ASSERT_FALSE(WriteFile(blob, "short", 0600));
  EXPECT_EQ(tna::testing::Slurp(blob), "short");
}

inline void ExpectMkdirAllBlockedByFile(const std::string& dir) {
  ASSERT_FALSE(WriteFile(In(dir, "f"), "x", 0600));
  ASSERT_FALSE(MkdirAll(In(dir, "g"), 0755));
  ASSERT_FALSE(WriteFile(In(dir, "g/h"), "x", 0600));
  const struct {
    std::string dir;
    std::string want;
  } cases[] = {
      {In(dir, "f"), "mkdir " + In(dir, "f") + ": not a directory"},
      {In(dir, "f/sub"), "mkdir " + In(dir, "f") + ": not a directory"},
      {In(dir, "g/h/i/j"), "mkdir " + In(dir, "g/h") + ": not a directory"},
  };
  for (const auto& c : cases) {
    base::Error err = MkdirAll(c.dir, 0755);
    ASSERT_TRUE(err) << c.dir;
    EXPECT_EQ(err.text(), c.want);
  }
}

// Hands back the error of renaming a file that is not there, whose text is the system's.
inline base::Error ExpectRemoveAndRename(const std::string& dir) {
  const std::string absent = In(dir, "absent"), old_file = In(dir, "old"),
                    new_file = In(dir, "new");
  EXPECT_FALSE(RemoveFile(absent));
  EXPECT_FALSE(WriteFile(old_file, "old", 0600));
  EXPECT_FALSE(WriteFile(new_file, "new", 0600));
  EXPECT_FALSE(Rename(new_file, old_file));
  EXPECT_EQ(tna::testing::Slurp(old_file), "new");
  EXPECT_FALSE(std::filesystem::exists(new_file));
  EXPECT_FALSE(RemoveFile(old_file));
  EXPECT_FALSE(std::filesystem::exists(old_file));

  base::Error err = Rename(new_file, old_file);
  EXPECT_TRUE(err);
  base::Error below_absent = RemoveFile(In(dir, "absent/x"));
  EXPECT_FALSE(below_absent) << below_absent.text();  // nothing to remove
  return err;
}

inline void ExpectRemoveAllTakesTheTree(const std::string& dir) {
  const std::string tree = In(dir, "tree"), file = In(dir, "file");
  ASSERT_FALSE(MkdirAll(In(dir, "tree/a/b"), 0755));
  ASSERT_FALSE(WriteFile(In(dir, "tree/a/b/f"), "x", 0600));
  ASSERT_FALSE(WriteFile(In(dir, "tree/g"), "y", 0600));
  EXPECT_FALSE(RemoveAll(tree));
  EXPECT_FALSE(std::filesystem::exists(tree));
  EXPECT_FALSE(RemoveAll(tree)) << "a missing path counts as removed";
  ASSERT_FALSE(WriteFile(file, "x", 0600));
  EXPECT_FALSE(RemoveAll(file));
  EXPECT_FALSE(std::filesystem::exists(file));
}

inline void ExpectAppendAddsToEndAndTruncateReplaces(const std::string& dir) {
  const std::string log = In(dir, "log");
  for (const char* part : {"one\n", "two\n"}) {
    auto f = File::Open(log, File::Mode::kAppend, 0600);
    ASSERT_TRUE(f) << f.error().text();
    ASSERT_FALSE(f->Write(part));
    ASSERT_FALSE(f->Close());
  }
  EXPECT_EQ(tna::testing::Slurp(log), "one\ntwo\n");

  auto t = File::Open(log, File::Mode::kTruncate, 0600);
  ASSERT_TRUE(t);
  ASSERT_FALSE(t->Write("x"));
  ASSERT_FALSE(t->Sync());
  ASSERT_FALSE(t->Close());
  EXPECT_EQ(tna::testing::Slurp(log), "x");
  EXPECT_FALSE(SyncDir(dir));
}

inline void ExpectSizeAndReadAt(const std::string& dir) {
  const std::string path = In(dir, "f");
  ASSERT_FALSE(WriteFile(path, "one\ntwo", 0600));
  auto f = File::Open(path, File::Mode::kRead);
  ASSERT_TRUE(f) << f.error().text();
  EXPECT_EQ(f->Size().value_or(0), 7u);
  char buf[8] = {};
  EXPECT_EQ(f->ReadAt(buf, 8, 2).value_or(0), 5u);
  EXPECT_EQ(std::string(buf, 5), "e\ntwo");
  EXPECT_EQ(f->ReadAt(buf, 1, 7).value_or(9), 0u);
  ASSERT_FALSE(f->Close());
  EXPECT_FALSE(f->Size());
  EXPECT_FALSE(f->ReadAt(buf, 1, 0));
}

// A stamp changes with every change a reader of the file must notice, and only then. Hands
// back the error of the stamp of a file that is not there yet, whose text is the system's.
inline base::Error ExpectStampFollowsTheFile(const std::string& dir) {
  namespace fsys = std::filesystem;
  const std::string path = In(dir, "stamped"), next = In(dir, "stamped-next");
  auto missing = StampOf(path);
  EXPECT_FALSE(missing);
  if (missing) return {};
  EXPECT_EQ(missing.error().kind(), base::ErrorKind::kNotFound);

  EXPECT_FALSE(WriteFile(path, "one\n", 0600));
  auto first = StampOf(path);
  EXPECT_TRUE(first) << first.error().text();
  if (!first) return missing.error();
  EXPECT_EQ(first->size, 4u);
  EXPECT_TRUE(StampOf(path).value() == *first);  // nothing changed

  const struct {
    const char* name;
    std::function<void()> change;
    bool another_file;
  } changes[] = {
      {"an append",
       [&] {
         auto f = File::Open(path, File::Mode::kAppend, 0600);
         ASSERT_TRUE(f);
         ASSERT_FALSE(f->Write("two\n"));
         // The writer sees the same stamp as anyone else.
         EXPECT_TRUE(f->Stamp().value() == StampOf(path).value());
       },
       false},
      {"replaced by a file of the same size",
       [&] {
         ASSERT_FALSE(WriteFile(next, "one\ntwo\n", 0600));
         ASSERT_FALSE(Rename(next, path));
       },
       true},
      {"rewritten in place to the same size, later",
       [&] {
         const auto before = fsys::last_write_time(path);
         std::fstream(path, std::ios::in | std::ios::out | std::ios::binary) << "ONE\n";
         fsys::last_write_time(path, before + std::chrono::seconds(1));
       },
       false},
      {"truncated", [&] { ASSERT_FALSE(WriteFile(path, "", 0600)); }, false},
  };
  auto last = *first;
  for (const auto& c : changes) {
    SCOPED_TRACE(c.name);
    c.change();
    auto now = StampOf(path);
    EXPECT_TRUE(now) << now.error().text();
    if (!now) break;
    EXPECT_FALSE(*now == last);
    EXPECT_EQ(now->size, fsys::file_size(path));
    if (c.another_file) {
      EXPECT_NE(now->file, last.file);
    }
    last = *now;
  }
  return missing.error();
}

}  // namespace tna::platform::testing

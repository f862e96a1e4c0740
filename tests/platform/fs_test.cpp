#include "platform/fs/fs.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "platform/fs_cases.h"
#include "support/files.h"

namespace tna::platform {
namespace {

namespace fsys = std::filesystem;

unsigned PermsOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

class FsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_umask_ = ::umask(022);
    // Traversable by an unprivileged child (see RunAsNobody).
    ::chmod(dir_.c_str(), 0755);
  }
  void TearDown() override { ::umask(old_umask_); }
  std::string P(const std::string& rel) const { return dir_ + "/" + rel; }

  tna::testing::ScratchDir scratch_{"tna-fs"};
  const std::string dir_ = scratch_.path().string();
  mode_t old_umask_ = 0;
};

TEST(FsPathTest, DirName) {
  const struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"data/agent-cache.jsonl", "data"},
      {"agent-cache.jsonl", "."},
      {"", "."},
      {"/agent-cache.jsonl", "/"},
      {"/var/lib/tna/cache.jsonl", "/var/lib/tna"},
      {"a//b///c", "a/b"},
      {"./data/x", "data"},
      {"a/../b/x", "b"},
      {"../c/x", "../c"},
      {"a/b/", "a/b"},
  };
  for (const auto& c : cases) EXPECT_EQ(DirName(c.in), c.want) << "in: " << c.in;
}

TEST(FsPathTest, JoinPath) {
  const struct {
    const char* dir;
    const char* name;
    const char* want;
  } cases[] = {
      {"data", "agent-id", "data/agent-id"},
      {".", "agent-id", "agent-id"},
      {"", "agent-id", "agent-id"},
      {"/", "agent-id", "/agent-id"},
      {"data/", "agent-id", "data/agent-id"},
      {"../x", "agent-id", "../x/agent-id"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JoinPath(c.dir, c.name), c.want) << "dir: " << c.dir << " name: " << c.name;
  }
}

TEST_F(FsTest, MkdirAllCreatesParentsWithMode) {
  const std::string deep = P("a/b/c");
  ASSERT_FALSE(MkdirAll(deep, 0755));
  for (const char* rel : {"a", "a/b", "a/b/c"}) {
    EXPECT_TRUE(fsys::is_directory(P(rel))) << rel;
    EXPECT_EQ(PermsOf(P(rel)), 0755u) << rel;
  }
  // Existing directory, trailing slash, "." and "" all succeed.
  EXPECT_FALSE(MkdirAll(deep, 0755));
  EXPECT_FALSE(MkdirAll(P("a/b/"), 0755));
  EXPECT_FALSE(MkdirAll(P("a/d/."), 0755));
  EXPECT_FALSE(MkdirAll(".", 0755));
  EXPECT_FALSE(MkdirAll("", 0755));
}

TEST_F(FsTest, MkdirAllHonoursUmask) {
  ::umask(027);
  ASSERT_FALSE(MkdirAll(P("u/v"), 0777));
  EXPECT_EQ(PermsOf(P("u")), 0750u);
  EXPECT_EQ(PermsOf(P("u/v")), 0750u);
}

TEST_F(FsTest, MkdirAllBlockedByFile) { testing::ExpectMkdirAllBlockedByFile(dir_); }

TEST_F(FsTest, WriteFileThenReadFile) {
  testing::ExpectWriteFileThenReadFile(dir_);
  EXPECT_EQ(PermsOf(P("blob")), 0600u);
}

TEST_F(FsTest, ReadFileErrors) {
  ASSERT_FALSE(MkdirAll(P("d"), 0755));
  ASSERT_FALSE(WriteFile(P("file"), "x", 0600));
  const struct {
    std::string path;
    std::string want;
    bool missing;
  } cases[] = {
      {P("nope"), "open " + P("nope") + ": no such file or directory", true},
      {P("d"), "read " + P("d") + ": is a directory", false},
      {P("file/x"), "open " + P("file/x") + ": not a directory", false},
  };
  for (const auto& c : cases) {
    auto got = ReadFile(c.path);
    ASSERT_FALSE(got) << c.path;
    EXPECT_EQ(got.error().text(), c.want);
    EXPECT_EQ(got.error().kind() == base::ErrorKind::kNotFound, c.missing) << c.path;
  }
}

TEST_F(FsTest, RemoveAndRename) {
  EXPECT_EQ(testing::ExpectRemoveAndRename(dir_).text(),
            "rename " + P("new") + " " + P("old") + ": no such file or directory");
}

TEST_F(FsTest, RemoveAllTakesTheTreeButNotWhatALinkPointsAt) {
  testing::ExpectRemoveAllTakesTheTree(dir_);

  ASSERT_FALSE(MkdirAll(P("linked/a"), 0755));
  ASSERT_FALSE(MkdirAll(P("kept"), 0755));
  ASSERT_FALSE(WriteFile(P("kept/f"), "z", 0600));
  fsys::create_directory_symlink(P("kept"), P("linked/link"));
  EXPECT_FALSE(RemoveAll(P("linked")));
  EXPECT_FALSE(fsys::exists(P("linked")));
  EXPECT_EQ(tna::testing::Slurp(P("kept/f")), "z");
}

TEST_F(FsTest, AppendAddsToEndAndCreatesWithMode) {
  testing::ExpectAppendAddsToEndAndTruncateReplaces(dir_);
  EXPECT_EQ(PermsOf(P("log")), 0600u);
}

TEST_F(FsTest, SizeAndReadAt) { testing::ExpectSizeAndReadAt(dir_); }

TEST_F(FsTest, StampFollowsTheFile) {
  EXPECT_EQ(testing::ExpectStampFollowsTheFile(dir_).text(),
            "stat " + P("stamped") + ": no such file or directory");
}

// Every descriptor the layer opens must not leak into child processes.

TEST_F(FsTest, DescriptorsAreCloseOnExec) {
  ASSERT_FALSE(WriteFile(P("r"), "r", 0600));
  for (File::Mode mode : {File::Mode::kRead, File::Mode::kAppend, File::Mode::kTruncate}) {
    auto f = File::Open(P("r"), mode, 0600);
    ASSERT_TRUE(f) << f.error().text();
    int found = 0;
    for (const auto& entry : fsys::directory_iterator("/proc/self/fd")) {
      std::error_code ec;
      if (fsys::read_symlink(entry.path(), ec) != fsys::path(P("r"))) continue;
      int fd = std::atoi(entry.path().filename().c_str());
      int flags = ::fcntl(fd, F_GETFD);
      EXPECT_TRUE(flags >= 0 && (flags & FD_CLOEXEC)) << "mode " << static_cast<int>(mode);
      ++found;
    }
    EXPECT_EQ(found, 1);
  }
}

// A write the kernel cuts short must be continued, and a failure then must not be hidden:
// with the file size limit at 1000 bytes the first write stores 1000 bytes and the next fails.
TEST_F(FsTest, WriteContinuesAfterShortWrite) {
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  struct rlimit lim = old;
  lim.rlim_cur = 1000;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lim), 0);

  auto f = File::Open(P("big"), File::Mode::kTruncate, 0600);
  base::Error err = f ? f->Write(std::string(4000, 'x')) : f.error();

  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, old_handler);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), "write " + P("big") + ": file too large");
  EXPECT_EQ(fsys::file_size(P("big")), 1000u);
}

// Runs `op` in a child process with an unprivileged user and returns the error text it got.
std::string RunAsNobody(const std::function<base::Error()>& op) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string text = "setuid failed";
    if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
      base::Error err = op();
      text = err ? err.text() : "no error";
    }
    ssize_t ignored = ::write(fds[1], text.data(), text.size());
    (void)ignored;
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

TEST_F(FsTest, PermissionDeniedTexts) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to an unprivileged user";
  ASSERT_FALSE(MkdirAll(P("ro"), 0555));
  ASSERT_FALSE(WriteFile(P("secret"), "s", 0600));
  const struct {
    const char* name;
    std::function<base::Error()> op;
    std::string want;
  } cases[] = {
      {"read",
       [&] {
         auto r = ReadFile(P("secret"));
         return r ? base::Error() : r.error();
       },
       "open " + P("secret") + ": permission denied"},
      {"mkdir", [&] { return MkdirAll(P("ro/cache/data"), 0755); },
       "mkdir " + P("ro/cache") + ": permission denied"},
      {"write", [&] { return WriteFile(P("ro/x"), "x", 0600); },
       "open " + P("ro/x") + ": permission denied"},
      {"remove", [&] { return RemoveFile(P("secret")); },
       "remove " + P("secret") + ": permission denied"},
  };
  for (const auto& c : cases) EXPECT_EQ(RunAsNobody(c.op), c.want) << c.name;
}

}  // namespace
}  // namespace tna::platform

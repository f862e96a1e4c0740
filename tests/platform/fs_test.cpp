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
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace tna::platform {
namespace {

namespace fsys = std::filesystem;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

unsigned PermsOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

class FsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_umask_ = ::umask(022);
    char tmpl[] = "/tmp/tna-fs-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // Traversable by an unprivileged child (see RunAsNobody).
    ::chmod(dir_.c_str(), 0755);
  }
  void TearDown() override {
    std::error_code ec;
    fsys::remove_all(dir_, ec);
    ::umask(old_umask_);
  }
  std::string P(const std::string& rel) const { return dir_ + "/" + rel; }

  std::string dir_;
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

TEST_F(FsTest, MkdirAllBlockedByFile) {
  ASSERT_FALSE(WriteFile(P("f"), "x", 0600));
  ASSERT_FALSE(MkdirAll(P("g"), 0755));
  ASSERT_FALSE(WriteFile(P("g/h"), "x", 0600));
  const struct {
    std::string dir;
    std::string want;
  } cases[] = {
      {P("f"), "mkdir " + P("f") + ": not a directory"},
      {P("f/sub"), "mkdir " + P("f") + ": not a directory"},
      {P("g/h/i/j"), "mkdir " + P("g/h") + ": not a directory"},
  };
  for (const auto& c : cases) {
    base::Error err = MkdirAll(c.dir, 0755);
    ASSERT_TRUE(err) << c.dir;
    EXPECT_EQ(err.text(), c.want);
  }
}

TEST_F(FsTest, WriteFileThenReadFile) {
  std::string data;
  for (int i = 0; i < 40000; ++i)
    data.push_back(static_cast<char>(i * 7));  // > one read chunk, with NULs
  ASSERT_FALSE(WriteFile(P("blob"), data, 0600));
  EXPECT_EQ(PermsOf(P("blob")), 0600u);
  auto got = ReadFile(P("blob"));
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(*got, data);

  // Truncates a longer file.
  ASSERT_FALSE(WriteFile(P("blob"), "short", 0600));
  EXPECT_EQ(Slurp(P("blob")), "short");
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
  EXPECT_FALSE(RemoveFile(P("absent")));
  ASSERT_FALSE(WriteFile(P("old"), "old", 0600));
  ASSERT_FALSE(WriteFile(P("new"), "new", 0600));
  ASSERT_FALSE(Rename(P("new"), P("old")));
  EXPECT_EQ(Slurp(P("old")), "new");
  EXPECT_FALSE(fsys::exists(P("new")));
  ASSERT_FALSE(RemoveFile(P("old")));
  EXPECT_FALSE(fsys::exists(P("old")));

  base::Error err = Rename(P("new"), P("old"));
  ASSERT_TRUE(err);
  EXPECT_EQ(err.text(), "rename " + P("new") + " " + P("old") + ": no such file or directory");
  err = RemoveFile(P("absent/x"));
  EXPECT_FALSE(err) << err.text();  // ENOENT: nothing to remove
}

TEST_F(FsTest, RemoveAllTakesTheTreeButNotWhatALinkPointsAt) {
  ASSERT_FALSE(MkdirAll(P("tree/a/b"), 0755));
  ASSERT_FALSE(WriteFile(P("tree/a/b/f"), "x", 0600));
  ASSERT_FALSE(WriteFile(P("tree/g"), "y", 0600));
  ASSERT_FALSE(MkdirAll(P("kept"), 0755));
  ASSERT_FALSE(WriteFile(P("kept/f"), "z", 0600));
  fsys::create_directory_symlink(P("kept"), P("tree/link"));

  EXPECT_FALSE(RemoveAll(P("tree")));
  EXPECT_FALSE(fsys::exists(P("tree")));
  EXPECT_EQ(Slurp(P("kept/f")), "z");
  EXPECT_FALSE(RemoveAll(P("tree"))) << "a missing path counts as removed";
  ASSERT_FALSE(WriteFile(P("file"), "x", 0600));
  EXPECT_FALSE(RemoveAll(P("file")));
  EXPECT_FALSE(fsys::exists(P("file")));
}

TEST_F(FsTest, AppendAddsToEndAndCreatesWithMode) {
  for (const char* part : {"one\n", "two\n"}) {
    auto f = File::Open(P("log"), File::Mode::kAppend, 0600);
    ASSERT_TRUE(f) << f.error().text();
    ASSERT_FALSE(f->Write(part));
    ASSERT_FALSE(f->Close());
  }
  EXPECT_EQ(Slurp(P("log")), "one\ntwo\n");
  EXPECT_EQ(PermsOf(P("log")), 0600u);

  auto t = File::Open(P("log"), File::Mode::kTruncate, 0600);
  ASSERT_TRUE(t);
  ASSERT_FALSE(t->Write("x"));
  ASSERT_FALSE(t->Sync());
  ASSERT_FALSE(t->Close());
  EXPECT_EQ(Slurp(P("log")), "x");
  EXPECT_FALSE(SyncDir(dir_));
}

TEST_F(FsTest, SizeAndReadAt) {
  ASSERT_FALSE(WriteFile(P("f"), "one\ntwo", 0600));
  auto f = File::Open(P("f"), File::Mode::kRead);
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

// Every descriptor the layer opens must not leak into child processes.
// A stamp changes with every change a reader of the file must notice, and only then.
TEST_F(FsTest, StampFollowsTheFile) {
  const std::string path = P("cache");
  auto missing = StampOf(path);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), base::ErrorKind::kNotFound);
  EXPECT_EQ(missing.error().text(), "stat " + path + ": no such file or directory");

  ASSERT_FALSE(WriteFile(path, "one\n", 0600));
  auto first = StampOf(path);
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(first->size, 4u);
  EXPECT_TRUE(StampOf(path).value() == *first);  // nothing changed

  const struct {
    const char* name;
    std::function<void()> change;
  } changes[] = {
      {"an append",
       [&] {
         auto f = File::Open(path, File::Mode::kAppend, 0600);
         ASSERT_TRUE(f);
         ASSERT_FALSE(f->Write("two\n"));
         // The writer sees the same stamp as anyone else.
         EXPECT_TRUE(f->Stamp().value() == StampOf(path).value());
       }},
      {"replaced by a file of the same size",
       [&] {
         ASSERT_FALSE(WriteFile(P("next"), "one\ntwo\n", 0600));
         ASSERT_FALSE(Rename(P("next"), path));
       }},
      {"rewritten in place to the same size, later",
       [&] {
         const auto before = fsys::last_write_time(path);
         std::fstream(path, std::ios::in | std::ios::out | std::ios::binary) << "ONE\n";
         fsys::last_write_time(path, before + std::chrono::seconds(1));
       }},
      {"truncated", [&] { ASSERT_FALSE(WriteFile(path, "", 0600)); }},
  };
  auto last = *first;
  for (const auto& c : changes) {
    SCOPED_TRACE(c.name);
    c.change();
    auto now = StampOf(path);
    ASSERT_TRUE(now) << now.error().text();
    EXPECT_FALSE(*now == last);
    EXPECT_EQ(now->size, fsys::file_size(path));
    last = *now;
  }
}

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

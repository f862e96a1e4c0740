#include "platform/process/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/process_cases.h"
#include "support/files.h"

namespace tna::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A scratch directory put first on PATH, holding the scripts a test runs by name.
class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* old = std::getenv("PATH");
    old_path_ = old ? old : "";
    setenv("PATH", (dir_ + ":" + old_path_).c_str(), 1);
  }
  void TearDown() override { setenv("PATH", old_path_.c_str(), 1); }

  std::string Script(const std::string& name, const std::string& body,
                     fs::perms perms = fs::perms::owner_all) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    fs::permissions(path, perms);
    return path;
  }

  // Waits (without a time bound of its own; the test runner has one) until `path` exists.
  static void AwaitFile(const std::string& path) {
    while (!fs::exists(path)) std::this_thread::sleep_for(5ms);
  }

  static bool NoChildrenLeft() { return waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD; }

  tna::testing::ScratchDir scratch_{"tna-process"};
  const std::string dir_ = scratch_.path().string();
  std::string old_path_;
};

TEST_F(ProcessTest, ExitStatusAndOutput) {
  Script(
      "tna-exit",
      R"(printf 'partial'; case "$1" in ok) exit 0;; two) exit 2;; term) kill -TERM $$;; hup) kill -HUP $$;; esac)");
  struct Case {
    const char* arg;
    const char* error;  // "" for success
  } cases[] = {
      {"ok", ""},
      {"two", "exit status 2"},
      {"term", "signal: terminated"},
      {"hup", "signal: hangup"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arg);
    auto r = RunCommand(base::Context::Background(), "tna-exit", {c.arg}, OutputMode::kCombined);
    EXPECT_EQ(r.output, "partial");  // output is kept whatever the outcome
    EXPECT_EQ(static_cast<bool>(r.error), *c.error != '\0');
    EXPECT_EQ(r.error.text(), c.error);
  }
}

TEST_F(ProcessTest, CombinedKeepsArrivalOrderAndStdoutOnlyDropsErrors) {
  Script("tna-both", "echo one; echo two >&2; echo three");
  auto combined = RunCommand(base::Context::Background(), "tna-both", {}, OutputMode::kCombined);
  EXPECT_FALSE(combined.error);
  EXPECT_EQ(combined.output, "one\ntwo\nthree\n");
  auto out_only = RunCommand(base::Context::Background(), "tna-both", {}, OutputMode::kStdoutOnly);
  EXPECT_FALSE(out_only.error);
  EXPECT_EQ(out_only.output, "one\nthree\n");
}

TEST_F(ProcessTest, ArgumentsReachTheProgramUnchanged) {
  Script("tna-args", R"(printf '[%s]' "$@")");
  const auto& args = testing::kArgumentsThatArriveUnchanged;
  auto r = RunCommand(base::Context::Background(), "tna-args", args, OutputMode::kCombined);
  EXPECT_FALSE(r.error) << r.error.text();
  std::string expected;
  for (const auto& a : args) expected += "[" + a + "]";
  EXPECT_EQ(r.output, expected);
  EXPECT_FALSE(fs::exists("x"));
}

TEST_F(ProcessTest, EnvironmentEntriesReplaceOrAddVariables) {
  Script("tna-env",
         R"(printf '%s|%s|%s|%s' "$TNA_INHERITED" "$TNA_REPLACED" "$TNA_ADDED" "$PATH")");
  setenv("TNA_INHERITED", "parent", 1);
  setenv("TNA_REPLACED", "parent", 1);
  auto r = RunCommand(base::Context::Background(), "tna-env", {}, OutputMode::kCombined,
                      std::chrono::nanoseconds::max(), kMaxCommandOutput,
                      {"TNA_REPLACED=child", "TNA_ADDED=child"});
  EXPECT_FALSE(r.error) << r.error.text();
  EXPECT_EQ(r.output, "parent|child|child|" + std::string(std::getenv("PATH")));
  // Only the child's environment changed.
  EXPECT_STREQ(std::getenv("TNA_REPLACED"), "parent");
  EXPECT_EQ(std::getenv("TNA_ADDED"), nullptr);
  unsetenv("TNA_INHERITED");
  unsetenv("TNA_REPLACED");
}

TEST_F(ProcessTest, StandardInputIsEmpty) {
  // cat would wait for ever on an inherited terminal or pipe.
  auto r = RunCommand(base::Context::Background(), "cat", {}, OutputMode::kCombined);
  EXPECT_FALSE(r.error) << r.error.text();
  EXPECT_EQ(r.output, "");
}

TEST_F(ProcessTest, ChildSeesOnlyItsStandardDescriptors) {
  // A descriptor this process holds without close-on-exec must not reach the child either.
  int leaked = open("/dev/null", O_RDONLY);
  ASSERT_GE(leaked, 0);
  struct Case {
    OutputMode mode;
    const char* fd2;
  } cases[] = {{OutputMode::kCombined, "pipe:"}, {OutputMode::kStdoutOnly, "/dev/null"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fd2);
    auto r = RunCommand(base::Context::Background(), "ls", {"-l", "/proc/self/fd"}, c.mode);
    ASSERT_FALSE(r.error) << r.error.text();
    std::map<int, std::string> fds;  // descriptor -> link target
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) {
      auto arrow = line.find(" -> ");
      if (arrow == std::string::npos) continue;
      auto space = line.rfind(' ', arrow - 1);
      fds[std::stoi(line.substr(space + 1, arrow - space - 1))] = line.substr(arrow + 4);
    }
    // 3 is the directory ls itself opened to list.
    ASSERT_EQ(fds.size(), 4u) << r.output;
    EXPECT_EQ(fds[0], "/dev/null");
    EXPECT_EQ(fds[1].rfind("pipe:", 0), 0u) << fds[1];
    EXPECT_EQ(fds[2].rfind(c.fd2, 0), 0u) << fds[2];
    EXPECT_TRUE(fds.contains(3));
  }
  close(leaked);
}

TEST_F(ProcessTest, OutputBeyondTheLimitIsReadAndDropped) {
  // The child must not block on a full pipe once the limit is reached.
  Script("tna-big", R"(head -c "$1" /dev/zero | tr '\0' 'x')");
  struct Case {
    const char* bytes;
    size_t max;
    size_t want;
  } cases[] = {
      {"300000", 1 << 20, 300000},
      {"5000000", 1 << 20, 1 << 20},
      {"1000", 10, 10},
      {"1000", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    auto r = RunCommand(base::Context::Background(), "tna-big", {c.bytes}, OutputMode::kCombined,
                        std::chrono::nanoseconds::max(), c.max);
    EXPECT_FALSE(r.error) << r.error.text();
    EXPECT_EQ(r.output.size(), c.want);
    EXPECT_EQ(r.output.find_first_not_of('x'), std::string::npos);
  }
}

TEST_F(ProcessTest, CancelKillsTheChildAtOnce) {
  std::string marker = dir_ + "/started";
  Script("tna-hang", R"(echo before; : > "$1"; exec sleep 60)");
  auto ctx = base::Context::Background().WithCancel();
  std::thread canceller([&] {
    AwaitFile(marker);
    ctx.Cancel();
  });
  auto r = RunCommand(ctx, "tna-hang", {marker}, OutputMode::kCombined);
  canceller.join();
  EXPECT_EQ(r.error.text(), "signal: killed");
  EXPECT_EQ(r.output, "before\n");
  EXPECT_TRUE(NoChildrenLeft());
}

TEST_F(ProcessTest, DeadlineAndLimitKillTheChild) {
  Script("tna-hang", R"(echo before; exec sleep 60)");
  auto bg = base::Context::Background();
  struct Case {
    const char* name;
    base::Context ctx;
    std::chrono::nanoseconds limit;
  } cases[] = {
      {"context deadline", bg.WithTimeout(100ms), std::chrono::nanoseconds::max()},
      {"limit", bg, 100ms},
      {"limit shorter than deadline", bg.WithTimeout(1h), 100ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = RunCommand(c.ctx, "tna-hang", {}, OutputMode::kCombined, c.limit);
    EXPECT_EQ(r.error.text(), "signal: killed");
    EXPECT_EQ(r.output, "before\n");
    EXPECT_TRUE(NoChildrenLeft());
  }
}

TEST_F(ProcessTest, EndedContextStartsNothing) {
  std::string marker = dir_ + "/ran";
  Script("tna-touch", R"(: > "$1")");
  auto cancelled = base::Context::Background().WithCancel();
  cancelled.Cancel();
  auto expired = base::Context::Background().WithDeadline(base::Context::Clock::now() - 1s);
  EXPECT_EQ(RunCommand(cancelled, "tna-touch", {marker}, OutputMode::kCombined).error.text(),
            "context canceled");
  EXPECT_EQ(RunCommand(expired, "tna-touch", {marker}, OutputMode::kCombined).error.text(),
            "context deadline exceeded");
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(ProcessTest, ReturnsWhenTheChildEndsEvenIfItsChildKeepsThePipe) {
  Script("tna-bg", R"(sleep 60 & echo $!)");
  auto r = RunCommand(base::Context::Background(), "tna-bg", {}, OutputMode::kCombined);
  EXPECT_FALSE(r.error) << r.error.text();
  ASSERT_FALSE(r.output.empty());
  kill(std::stoi(r.output), SIGKILL);
}

TEST_F(ProcessTest, ChildStartsWithDefaultSignalHandling) {
  // Inheriting this process's ignored SIGPIPE, `yes` would fail with a write error instead
  // of ending quietly when `head` has had enough.
  struct sigaction ignore {
  }, old{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &old);
  Script("tna-pipe", "yes | head -c 3");
  auto r = RunCommand(base::Context::Background(), "tna-pipe", {}, OutputMode::kCombined);
  sigaction(SIGPIPE, &old, nullptr);
  EXPECT_FALSE(r.error) << r.error.text();
  EXPECT_EQ(r.output, "y\ny");
}

TEST_F(ProcessTest, ConcurrentRunsKeepTheirOwnOutput) {
  Script("tna-echo", R"(i=0; while [ $i -lt 200 ]; do echo "$1"; i=$((i+1)); done)");
  constexpr int kThreads = 6;
  std::vector<CommandResult> results(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&results, i] {
      results[i] = RunCommand(base::Context::Background(), "tna-echo", {"t" + std::to_string(i)},
                              OutputMode::kCombined);
    });
  }
  for (auto& t : threads) t.join();
  for (int i = 0; i < kThreads; ++i) {
    std::string want;
    for (int k = 0; k < 200; ++k) want += "t" + std::to_string(i) + "\n";
    EXPECT_FALSE(results[i].error) << results[i].error.text();
    EXPECT_EQ(results[i].output, want) << "thread " << i;
  }
  EXPECT_TRUE(NoChildrenLeft());
}

TEST_F(ProcessTest, StartFailures) {
  std::string not_exec =
      Script("tna-plain", "echo hi", fs::perms::owner_read | fs::perms::owner_write);
  std::string garbage = dir_ + "/tna-garbage";
  std::ofstream(garbage) << "not a program\n";
  fs::permissions(garbage, fs::perms::owner_all);
  struct Case {
    std::string program;
    std::string error;
  } cases[] = {
      {"tna-no-such-program", R"(exec: "tna-no-such-program": executable file not found in $PATH)"},
      // Not executable: the search goes on and finds nothing.
      {"tna-plain", R"(exec: "tna-plain": executable file not found in $PATH)"},
      {dir_ + "/missing",
       "exec: \"" + dir_ + "/missing\": stat " + dir_ + "/missing: no such file or directory"},
      {dir_, "exec: \"" + dir_ + "\": is a directory"},
      {not_exec, "exec: \"" + not_exec + "\": permission denied"},
      {garbage, "fork/exec " + garbage + ": exec format error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    auto r = RunCommand(base::Context::Background(), c.program, {}, OutputMode::kCombined);
    EXPECT_EQ(r.error.text(), c.error);
    EXPECT_EQ(r.output, "");
  }
}

TEST_F(ProcessTest, LookPathSearchesInOrder) {
  std::string second = dir_ + "/second";
  fs::create_directory(second);
  std::string first_hit = Script("tna-which", "exit 0");
  std::ofstream(second + "/tna-only-second") << "#!/bin/sh\n";
  fs::permissions(second + "/tna-only-second", fs::perms::owner_all);
  fs::create_directory(dir_ + "/tna-dir");  // a directory of that name is passed over

  struct Case {
    std::string path;
    std::string name;
    base::Expected<std::string> want;
  } cases[] = {
      {dir_ + ":" + second, "tna-which", first_hit},
      {second + ":" + dir_, "tna-which", first_hit},
      {dir_ + ":" + second, "tna-only-second", second + "/tna-only-second"},
      {dir_ + "/:" + second, "tna-which", first_hit},
      {dir_, "tna-dir", base::Fail(R"(exec: "tna-dir": executable file not found in $PATH)")},
      {"", "tna-which", base::Fail(R"(exec: "tna-which": executable file not found in $PATH)")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.name);
    setenv("PATH", c.path.c_str(), 1);
    auto got = LookPath(c.name);
    ASSERT_EQ(got.has_value(), c.want.has_value()) << (got ? *got : got.error().text());
    if (got) {
      EXPECT_EQ(*got, *c.want);
    } else {
      EXPECT_EQ(got.error().text(), c.want.error().text());
    }
  }
}

TEST_F(ProcessTest, LookPathRefusesProgramsFoundThroughRelativeEntries) {
  // An empty entry means the working directory; running what happens to lie there is refused.
  Script("tna-here", "exit 0");
  auto old_cwd = fs::current_path();
  fs::current_path(dir_);
  for (const char* path : {":/usr/bin", ".", "./"}) {
    SCOPED_TRACE(path);
    setenv("PATH", path, 1);
    auto got = LookPath("tna-here");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text(),
              R"(exec: "tna-here": cannot run executable found relative to current directory)");
  }
  // Named with a path of its own it is the caller's explicit choice.
  EXPECT_EQ(LookPath("./tna-here").value_or(""), "./tna-here");
  fs::current_path(old_cwd);
}

}  // namespace
}  // namespace tna::platform

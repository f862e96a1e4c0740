#include <windows.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/fs/fs.h"
#include "platform/process/process.h"
#include "platform/process_cases.h"

namespace tna::platform {
namespace {

using namespace std::chrono_literals;

std::string Self() {
  wchar_t buf[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
  std::string out;
  for (DWORD i = 0; i < n; ++i) out += static_cast<char>(buf[i]);  // test paths are ASCII
  return out;
}

CommandResult RunChild(const std::vector<std::string>& args,
                       OutputMode mode = OutputMode::kCombined,
                       std::chrono::nanoseconds limit = std::chrono::nanoseconds::max()) {
  std::vector<std::string> all{"--child"};
  all.insert(all.end(), args.begin(), args.end());
  return RunCommand(base::Context::Background(), Self(), all, mode, limit);
}

TEST(WindowsProcess, ArgumentsArriveUnchanged) {
  const auto& args = testing::kArgumentsThatArriveUnchanged;
  std::vector<std::string> child{"args"};
  child.insert(child.end(), args.begin(), args.end());
  auto r = RunChild(child);
  ASSERT_FALSE(r.error) << r.error.text();
  std::string expected;
  for (const auto& a : args) expected += "[" + a + "]\r\n";
  EXPECT_EQ(r.output, expected);
}

TEST(WindowsProcess, OutputModes) {
  auto combined = RunChild({"streams"});
  EXPECT_FALSE(combined.error) << combined.error.text();
  EXPECT_EQ(combined.output, "out\r\nerr\r\n");
  auto stdout_only = RunChild({"streams"}, OutputMode::kStdoutOnly);
  EXPECT_EQ(stdout_only.output, "out\r\n");
}

TEST(WindowsProcess, EnvironmentEntriesReplaceOrAddVariables) {
  SetEnvironmentVariableW(L"TNA_INHERITED", L"parent");
  SetEnvironmentVariableW(L"TNA_REPLACED", L"parent");
  // Names are compared without case, as Windows does.
  auto r = RunCommand(base::Context::Background(), Self(),
                      {"--child", "env", "TNA_INHERITED", "TNA_REPLACED", "TNA_ADDED", "PATH"},
                      OutputMode::kCombined, std::chrono::nanoseconds::max(), kMaxCommandOutput,
                      {"tna_replaced=child", "TNA_ADDED=child"});
  ASSERT_FALSE(r.error) << r.error.text();
  EXPECT_TRUE(
      r.output.starts_with("TNA_INHERITED=parent\r\nTNA_REPLACED=child\r\n"
                           "TNA_ADDED=child\r\nPATH="))
      << r.output;
  EXPECT_EQ(r.output.find("PATH=-"), std::string::npos) << r.output;
  // The parent's own variables stay as they were.
  wchar_t value[16];
  EXPECT_EQ(GetEnvironmentVariableW(L"TNA_REPLACED", value, 16), 6u);
  EXPECT_EQ(std::wstring(value), L"parent");
  EXPECT_EQ(GetEnvironmentVariableW(L"TNA_ADDED", value, 16), 0u);
  SetEnvironmentVariableW(L"TNA_INHERITED", nullptr);
  SetEnvironmentVariableW(L"TNA_REPLACED", nullptr);
}

TEST(WindowsProcess, ExitStatusAndLookupErrors) {
  EXPECT_EQ(RunChild({"exit", "3"}).error.text(), "exit status 3");
  auto missing =
      RunCommand(base::Context::Background(), "no-such-program-tna", {}, OutputMode::kCombined);
  EXPECT_EQ(missing.error.text(),
            "exec: \"no-such-program-tna\": executable file not found in %PATH%");
  auto by_path =
      RunCommand(base::Context::Background(), "C:\\no\\such\\tool.exe", {}, OutputMode::kCombined);
  EXPECT_EQ(by_path.error.text(), "exec: \"C:\\\\no\\\\such\\\\tool.exe\": file does not exist");
}

TEST(WindowsProcess, LookPathAddsExecutableExtensions) {
  auto cmd = LookPath("cmd");
  ASSERT_TRUE(cmd) << cmd.error().text();
  EXPECT_TRUE(cmd->ends_with("\\cmd.exe")) << *cmd;
}

TEST(WindowsProcess, EndsAtLimitAndOnCancel) {
  // Long enough for the child to start and print even on a loaded machine.
  auto limited = RunChild({"sleep"}, OutputMode::kCombined, 3s);
  EXPECT_EQ(limited.error.text(), "exit status 1");  // ended with TerminateProcess
  EXPECT_EQ(limited.output, "sleeping\r\n");

  base::Context ctx = base::Context::Background().WithCancel();
  std::thread canceller([ctx] {
    Sleep(500);
    ctx.Cancel();
  });
  auto cancelled = RunCommand(ctx, Self(), {"--child", "sleep"}, OutputMode::kCombined);
  canceller.join();
  EXPECT_EQ(cancelled.error.text(), "exit status 1");
}

TEST(WindowsProcess, StartDetachedRunsInTheGivenFolder) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  std::string dir;
  for (wchar_t* p = temp; *p; ++p) dir += static_cast<char>(*p);
  std::string file = dir + "tna-detached.txt";
  std::wstring wfile(file.begin(), file.end());
  DeleteFileW(wfile.c_str());
  // cmd writes its working folder into a file there.
  EXPECT_FALSE(
      StartDetached("C:\\windows\\system32\\cmd.exe", {"/c", "cd > tna-detached.txt"}, dir));
  for (int i = 0; i < 100 && GetFileAttributesW(wfile.c_str()) == INVALID_FILE_ATTRIBUTES; ++i)
    Sleep(100);
  EXPECT_NE(GetFileAttributesW(wfile.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(StartDetached("C:\\no\\such.exe", {}, dir));

  // Started so, a program's standard error is shown nowhere.
  std::string seen = dir + "tna-detached-seen.txt";
  DeleteFileW(std::wstring(seen.begin(), seen.end()).c_str());
  EXPECT_FALSE(StartDetached(Self(), {"--child", "shown-to", seen}, dir));
  auto text = ReadFile(seen);
  for (int i = 0; i < 100 && !text; ++i) {
    Sleep(100);
    text = ReadFile(seen);
  }
  ASSERT_TRUE(text) << text.error().text();
  EXPECT_EQ(*text, "unseen");
}

TEST(WindowsProcess, RunWithoutWindowHidesTheConsoleItAndItsChildrenShare) {
  struct Case {
    std::vector<std::string> child;
    int status;
  } cases[] = {
      {{"exit", "7"}, 7},       // the child's status is handed back
      {{"shown"}, 11},          // standard error goes nowhere anyone sees
      {{"window"}, 21},         // a console without a window
      {{"nested-window"}, 21},  // which a console program it runs shares
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.child[0]);
    std::vector<std::string> args{"--child"};
    args.insert(args.end(), c.child.begin(), c.child.end());
    auto status = RunWithoutWindow(Self(), args);
    ASSERT_TRUE(status) << status.error().text();
    EXPECT_EQ(*status, c.status);
  }
  // The same child with its standard error on a pipe: shown.
  EXPECT_EQ(RunChild({"shown"}).error.text(), "exit status 10");

  EXPECT_FALSE(RunWithoutWindow("C:\\no\\such.exe", {}));
}

TEST(WindowsProcess, RunWithoutWindowPassesArgumentsUnchanged) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  std::string file;
  for (wchar_t* p = temp; *p; ++p) file += static_cast<char>(*p);
  file += "tna-args.txt";
  const std::vector<std::string> args = {
      "--config", "C:\\Users\\Jo\xc3\xa3o \xc5\x81ukasz\\config.yaml", "say \"hi\"", "trailing\\",
      "",
  };
  std::vector<std::string> child{"--child", "write-args", file};
  child.insert(child.end(), args.begin(), args.end());
  auto status = RunWithoutWindow(Self(), child);
  ASSERT_TRUE(status) << status.error().text();
  ASSERT_EQ(*status, 0);
  std::string expected;
  for (const auto& a : args) expected += a + "\n";
  auto text = ReadFile(file);
  ASSERT_TRUE(text) << text.error().text();
  EXPECT_EQ(*text, expected);
}

}  // namespace
}  // namespace tna::platform

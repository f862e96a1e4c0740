// The agent as the user's session starts it: the logon task, the Startup launcher and the
// installer start it without a window, its lines go to a bounded file beside its cache, and a
// close request or the session's end stops it; typed in a terminal it stays a console program.
// Under Wine, on a virtual display, each test in a fresh prefix inside the test's
// loopback-only network namespace.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "support/http_server.h"
#include "support/netns.h"
#include "task_file.h"
#include "wine.h"
#include "wine_fixture.h"

namespace tna::testing::wine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kTaskStore = "/drive_c/windows/system32/tasks/Tresnel Network Agent";
const std::string kLauncherName = "Tresnel Network Agent.cmd";
constexpr size_t kLogLimit = 1 << 20;

const std::string kStamp = R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d )";
// The agent's first line in dashboard mode on the installer's address, as a console shows it.
const std::string kDashboardLine =
    kStamp + R"(local dashboard listening on http://127\.0\.0\.1:9090\n)";

bool Answers() { return LoopbackGet(9090, "/api/snapshot").has_value(); }

// Every line of an agent log file is a log line as a console shows it: stamp, message, a
// line feed and no carriage return.
void ExpectLogLines(const std::string& text) {
  const std::regex line(kStamp + "[^\r\n]+\n");
  for (const auto& l : RawLines(text)) EXPECT_TRUE(std::regex_match(l, line)) << l;
}

// Agent configuration: a loopback collector and no targets.
std::string AgentConfig(uint16_t collector_port) {
  return AgentSections("Wine Test", collector_port) +
         "targets:\n"
         "  ping: []\n"
         "  dns: []\n"
         "  http: []\n"
         "  tcp: []\n"
         "  speed: []\n";
}

// A program in a pseudo-terminal, as typed in a terminal window: Wine gives it a console on
// that terminal.
class Terminal {
 public:
  Terminal(const std::vector<std::string>& argv, const std::string& cwd,
           const std::vector<std::string>& env) {
    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e) vars.emplace_back(*e);
    vars.insert(vars.end(), env.begin(), env.end());
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    for (const auto& v : vars) envp.push_back(const_cast<char*>(v.c_str()));
    args.push_back(nullptr);
    envp.push_back(nullptr);
    // Wide enough that no line wraps.
    winsize size{50, 400, 0, 0};
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      if (chdir(cwd.c_str()) != 0) _exit(126);
      execve(args[0], args.data(), envp.data());
      _exit(127);
    }
  }
  ~Terminal() {
    if (pid_ > 0 && !ended_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  bool ok() const { return pid_ > 0; }

  // Reads the screen until `text` shows or `limit` passes.
  bool WaitFor(const std::string& text, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (Shown().find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= end || !Read(200)) return false;
    }
    return true;
  }

  void Type(const std::string& keys) { (void)!write(master_, keys.data(), keys.size()); }

  // The exit status once the program ends, -1 when it is still running after `limit`.
  int Wait(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        ended_ = true;
        while (Read(100)) {
        }
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      Read(200);
    }
    return -1;
  }

  // What the terminal showed: its control sequences and carriage returns taken out.
  std::string Shown() const {
    static const std::regex control("\x1b(\\[[0-9;?]*[A-Za-z]|\\][^\x07]*\x07)|\r");
    return std::regex_replace(raw_, control, "");
  }

 private:
  // False when the terminal has closed.
  bool Read(int wait_ms) {
    pollfd p{master_, POLLIN, 0};
    if (poll(&p, 1, wait_ms) <= 0) return true;
    char buf[4096];
    ssize_t n = read(master_, buf, sizeof buf);
    if (n <= 0) return false;
    raw_.append(buf, static_cast<size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int master_ = -1;
  bool ended_ = false;
  std::string raw_;
};

class WindowlessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TNA_REQUIRE_ISOLATED_NETWORK();
    for (const auto& program : {kAgent, kStarter, kSetup, kPlatformTests})
      ASSERT_TRUE(Built(program));
    ASSERT_TRUE(display_.ok()) << "Xvfb did not start";
  }

  // Runs the installer and closes its message box; how it ended.
  ProgramResult Install(const Prefix& prefix) {
    auto setup = prefix.Start({kSetup}, {"TZ=UTC"});
    std::string window = WaitForWindow(display_, "Tresnel Agent", 120s);
    if (window.empty()) {
      ADD_FAILURE() << "no message box";
      return setup->Wait(1s);
    }
    EXPECT_TRUE(ClickOkUntilClosed(display_, window, "Tresnel Agent"))
        << "the message box does not close";
    return setup->Wait(60s);
  }

  void Screenshot(const std::string& what) {
    EXPECT_TRUE(wine::Screenshot(
        display_, std::string(TNA_ARTIFACTS_DIR) + "/" + SafeTestName() + "-" + what + ".png"));
  }

  Display display_;
};

TEST_F(WindowlessTest, TaskStartsAgentWithoutWindowAndItsLinesGoToBoundedFile) {
  Prefix prefix(SafeTestName(), &display_);
  ASSERT_EQ(prefix.error(), "");
  const std::string dir = prefix.UserDir() + "/AppData/Local/TresnelNetworkAgent";
  const std::string win_dir = prefix.WindowsUserDir() + "\\AppData\\Local\\TresnelNetworkAgent";
  // An earlier run's log just short of its bound, and its older generation.
  std::string earlier;
  while (earlier.size() < kLogLimit - 60) earlier += "2024/03/01 10:00:00 earlier line\n";
  WriteText(dir + "/data/agent.log", earlier);
  WriteText(dir + "/data/agent.log.1", "2024/02/01 10:00:00 oldest line\n");

  auto install = Install(prefix);
  ASSERT_EQ(install.exit_code, 0) << install.err;
  auto definition = DecodeUtf16File(Slurp(dir + "/logon-task.xml"));
  ASSERT_TRUE(definition);
  const auto exec = ParseXml(*definition).get_child("Task.Actions.Exec");
  const std::string arguments = exec.get<std::string>("Arguments");
  const std::string work_dir = exec.get<std::string>("WorkingDirectory");
  ASSERT_FALSE(Answers()) << "an agent runs before the logon";

  // A logon: the registered action started as the scheduler starts it.
  const auto before = VisibleWindows(display_);
  auto logon = prefix.Run({kPlatformTests, "--child", "task-start",
                           exec.get<std::string>("Command"), arguments, work_dir});
  ASSERT_EQ(logon.exit_code, 0) << logon.err;
  ASSERT_TRUE(Eventually(Answers, 60s, kPoll)) << "the agent does not answer on 127.0.0.1:9090";
  EXPECT_TRUE(Eventually([&] { return fs::exists(dir + "/data/agent-cache.jsonl"); }, 120s, kPoll));
  // A console window comes with the process, long before its dashboard answers.
  EXPECT_EQ(VisibleWindows(display_), before) << "a window appeared";
  Screenshot("task");

  // The first line passed the bound: the earlier file became the older generation, replacing
  // it, and the new one starts with that line.
  EXPECT_TRUE(Slurp(dir + "/data/agent.log.1") == earlier)
      << "agent.log.1 is not the earlier agent.log";
  EXPECT_FALSE(fs::exists(dir + "/data/agent.log.2"));
  const std::string log = Slurp(dir + "/data/agent.log");
  auto lines = RawLines(log);
  ASSERT_FALSE(lines.empty()) << "no log file";
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(kDashboardLine))) << lines[0];
  ExpectLogLines(log);

  // The check's control: the agent itself, started as the task started it before, gets a
  // console window on this display.
  EXPECT_EQ(prefix.Run({"taskkill", "/IM", "tna.exe"}).exit_code, 0);
  ASSERT_TRUE(Eventually([] { return !Answers(); }, 60s, kPoll)) << "the agent does not stop";
  auto direct = prefix.Run({kPlatformTests, "--child", "task-start", "\"" + win_dir + "\\tna.exe\"",
                            arguments, work_dir});
  ASSERT_EQ(direct.exit_code, 0) << direct.err;
  ASSERT_TRUE(Eventually(Answers, 60s, kPoll));
  EXPECT_TRUE(Eventually([&] { return VisibleWindows(display_) != before; }, 30s, kPoll))
      << "the console window of the agent started directly does not show";
  Screenshot("direct");
}

// A profile folder outside ASCII (C:\Users\João) in the command processor's code page.
TEST_F(WindowlessTest, StartupLauncherStartsAgentFromProfileOutsideAscii) {
  Prefix prefix(SafeTestName(), &display_);
  ASSERT_EQ(prefix.error(), "");
  const std::string folder = "Jo\xc3\xa3o";
  ASSERT_EQ(prefix.SetSessionVariable("LOCALAPPDATA",
                                      prefix.WindowsUserDir() + "\\" + folder + "\\AppData\\Local"),
            "");
  const std::string dir = prefix.UserDir() + "/" + folder + "/AppData/Local/TresnelNetworkAgent";
  // A folder holding a file where Wine keeps the task: schtasks can neither remove nor create it.
  WriteText(prefix.path() + kTaskStore + "/blocker", "x");

  auto install = Install(prefix);
  EXPECT_EQ(install.exit_code, 0) << install.err;
  const auto messages = InstallLogMessages(Slurp(dir + "/install.log"), "Z");
  EXPECT_NE(std::find(messages.begin(), messages.end(), "Startup fallback created"),
            messages.end());
  const std::string startup =
      prefix.UserDir() + "/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/StartUp";
  const std::string d = "%LOCALAPPDATA%\\TresnelNetworkAgent";
  EXPECT_EQ(Slurp(startup + "/" + kLauncherName),
            "@echo off\r\nstart \"\" /D \"" + d + "\" \"" + d + "\\tnaw.exe\" --config \"" + d +
                "\\config.yaml\" --local-dashboard --send\r\n");
  ASSERT_FALSE(Answers()) << "an agent runs before the logon";

  // A logon: Wine's session start runs the Startup folder's items, as Explorer does.
  const auto before = VisibleWindows(display_);
  auto logon = prefix.Run({"wineboot"});
  EXPECT_EQ(logon.exit_code, 0) << logon.err;
  ASSERT_TRUE(Eventually(Answers, 60s, kPoll)) << "the launcher started no agent";
  EXPECT_TRUE(Eventually([&] { return fs::exists(dir + "/data/agent-cache.jsonl"); }, 120s, kPoll))
      << "no cache in " << dir << "/data";
  EXPECT_EQ(VisibleWindows(display_), before) << "a window appeared";
  Screenshot("launcher");
  auto lines = RawLines(Slurp(dir + "/data/agent.log"));
  ASSERT_FALSE(lines.empty()) << "no log file";
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(kDashboardLine))) << lines[0];
}

TEST_F(WindowlessTest, RegisteredTaskRemovesLauncherOfEarlierFallback) {
  Prefix prefix(SafeTestName(), &display_);
  ASSERT_EQ(prefix.error(), "");
  const std::string startup =
      prefix.UserDir() + "/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/StartUp";
  ASSERT_TRUE(fs::is_directory(startup));
  const std::string win_dir = prefix.WindowsUserDir() + "\\AppData\\Local\\TresnelNetworkAgent";
  // As an earlier install that had to fall back left it.
  WriteText(startup + "/" + kLauncherName, "@echo off\r\nstart \"\" /D \"" + win_dir + "\" \"" +
                                               win_dir + "\\tna.exe\" --config \"" + win_dir +
                                               "\\config.yaml\" --local-dashboard --send\r\n");

  auto install = Install(prefix);
  EXPECT_EQ(install.exit_code, 0) << install.err;
  const std::string definition = win_dir + "\\logon-task.xml";
  EXPECT_EQ(InstallLogMessages(
                Slurp(prefix.UserDir() + "/AppData/Local/TresnelNetworkAgent/install.log"), "Z"),
            (std::vector<std::string>{
                "starting Tresnel Agent installer",
                "agent files copied to " + win_dir,
                "running: schtasks /Delete /TN Tresnel Network Agent /F",
                "task definition kept at " + definition,
                "running: schtasks /Create /TN Tresnel Network Agent /XML " + definition + " /F",
                "Startup fallback of an earlier install removed: " + prefix.WindowsUserDir() +
                    "\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup\\" +
                    kLauncherName,
                "installed apps entry written: Tresnel Network Agent " TNA_VERSION,
                "running: schtasks /Run /TN Tresnel Network Agent",
                "installation finished",
            }));
  EXPECT_FALSE(fs::exists(startup + "/" + kLauncherName));
}

// The starter started as the task starts it; the agent beside it in C:\agent.
class WindowlessStopTest : public WindowlessTest {
 protected:
  static void InstallAgent(const Prefix& prefix) {
    const std::string dir = prefix.path() + "/drive_c/agent";
    fs::create_directories(dir);
    fs::copy_file(kAgent, dir + "/tna.exe");
    fs::copy_file(kStarter, dir + "/tnaw.exe");
    WriteText(dir + "/agent.yaml", AgentConfig(ClosedPort()));
  }
};

TEST_F(WindowlessStopTest, StopRequestsEndAgentStartedWithoutWindow) {
  Prefix prefix(SafeTestName(), &display_);
  ASSERT_EQ(prefix.error(), "");
  InstallAgent(prefix);
  struct Case {
    const char* name;
    std::vector<std::string> request;
  } cases[] = {
      // taskkill without /F asks the program's windows to close.
      {"close request", {"taskkill", "/IM", "tna.exe"}},
      // The scheduler ending the task ends the starter, and the agent with it.
      {"starter ended", {"taskkill", "/F", "/IM", "tnaw.exe"}},
      // Last: it ends every program of the session. Wine ends what is left after the session
      // end, so the agent's own leave-taking is checked by the platform tests.
      {"session end", {"wineboot", "--end-session"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto logon = prefix.Run({kPlatformTests, "--child", "task-start", "\"C:\\agent\\tnaw.exe\"",
                             "--config agent.yaml --local-dashboard", "C:\\agent"});
    ASSERT_EQ(logon.exit_code, 0) << logon.err;
    ASSERT_TRUE(Eventually(Answers, 60s, kPoll)) << "the agent does not answer";
    auto stop = prefix.Run(c.request);
    EXPECT_EQ(stop.exit_code, 0) << stop.out << stop.err;
    EXPECT_TRUE(Eventually([] { return !Answers(); }, 60s, kPoll)) << "the agent still answers";
  }
}

TEST_F(WindowlessStopTest, FatalLinesWithoutConsoleGoToFileBesideDefaultCache) {
  Prefix prefix(SafeTestName(), &display_);
  ASSERT_EQ(prefix.error(), "");
  InstallAgent(prefix);
  fs::create_directories(prefix.path() + "/drive_c/lone");
  fs::copy_file(kStarter, prefix.path() + "/drive_c/lone/tnaw.exe");
  struct Case {
    const char* name;
    const char* folder;
    std::string line;  // after the stamp, a regex
  } cases[] = {
      // Before the configuration names the cache: beside the default one.
      {"configuration missing", "agent", "load config: open missing\\.yaml: .+"},
      {"agent missing beside the starter", "lone",
       R"(start agent: exec: "C:\\\\lone\\\\tna\.exe": file does not exist)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string log = prefix.path() + "/drive_c/" + c.folder + "/data/agent.log";
    const std::string win_dir = std::string("C:\\") + c.folder;
    auto start = prefix.Run({kPlatformTests, "--child", "task-start",
                             "\"" + win_dir + "\\tnaw.exe\"", "--config missing.yaml", win_dir});
    ASSERT_EQ(start.exit_code, 0) << start.err;
    ASSERT_TRUE(Eventually([&] { return fs::exists(log) && !Slurp(log).empty(); }, 60s, kPoll))
        << "no " << log;
    std::this_thread::sleep_for(1s);
    EXPECT_TRUE(std::regex_match(Slurp(log), std::regex(kStamp + c.line + "\n"))) << Slurp(log);
  }
}

TEST_F(WindowlessTest, TypedInTerminalAgentPrintsThereAndStopsOnCtrlC) {
  Prefix prefix(SafeTestName());
  ASSERT_EQ(prefix.error(), "");
  const std::string drive = prefix.path() + "/drive_c";
  WriteText(drive + "/agent.yaml", AgentConfig(ClosedPort()));
  const std::regex queued(kStamp + "server offline; payload queued, queue_depth=1, error=.+\n");

  Terminal once({"/usr/bin/wine", kAgent, "--config", "agent.yaml", "--once"}, drive,
                prefix.Environment());
  ASSERT_TRUE(once.ok());
  EXPECT_EQ(once.Wait(120s), 0) << once.Shown();
  EXPECT_TRUE(std::regex_search(once.Shown(), queued)) << once.Shown();

  Terminal loop({"/usr/bin/wine", kAgent, "--config", "agent.yaml"}, drive, prefix.Environment());
  ASSERT_TRUE(loop.WaitFor("queue_depth=2", 120s)) << loop.Shown();
  loop.Type("\x03");
  EXPECT_EQ(loop.Wait(60s), 0) << loop.Shown();
  // Shown on the terminal, so not kept in a file.
  EXPECT_FALSE(fs::exists(drive + "/data/agent.log"));
}

}  // namespace
}  // namespace tna::testing::wine

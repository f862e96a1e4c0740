// The Windows programs under Wine, each test in a fresh prefix inside the test's loopback-only
// network namespace.
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "support/http_server.h"
#include "support/netns.h"
#include "task_file.h"
#include "wine.h"
#include "wine_fixture.h"

namespace tna::testing::wine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Agent configuration for the tests: a loopback collector and loopback targets only.
std::string AgentConfig(uint16_t collector_port) {
  return AgentSections("Wine Test", collector_port) +
         "targets:\n"
         "  ping:\n"
         "    - name: Loopback\n"
         "      host: 127.0.0.1\n"
         "  dns: []\n"
         "  http: []\n"
         "  tcp: []\n"
         "  speed: []\n";
}

TEST_F(WineTest, AgentHelpExitsZero) {
  Prefix prefix(SafeTestName());
  ASSERT_EQ(prefix.error(), "");
  auto r = prefix.Run({kAgent, "-h"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  for (const char* option : {"-config", "-once", "-local-dashboard", "-dashboard-addr", "-send"}) {
    EXPECT_NE(r.err.find(option), std::string::npos) << option << " not in:\n" << r.err;
  }
}

TEST_F(WineTest, AgentBadConfigurationIsFatal) {
  Prefix prefix(SafeTestName());
  ASSERT_EQ(prefix.error(), "");
  WriteText(prefix.path() + "/drive_c/broken.yaml", "agent: [\n");
  struct Case {
    const char* config;
    const char* expected;  // start of the text after "load config: "
  } cases[] = {
      {"missing.yaml", "open missing.yaml: "},
      {"broken.yaml", ""},
  };
  // The C runtime's text mode turns the line feed into CR LF on the console stream.
  const std::regex fatal_line(R"(^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d load config: (.+)\r?\n$)");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    auto r = prefix.Run({kAgent, "--config", c.config});
    EXPECT_EQ(r.exit_code, 1);
    std::smatch m;
    ASSERT_TRUE(std::regex_match(r.err, m, fatal_line)) << r.err;
    EXPECT_TRUE(m[1].str().starts_with(c.expected)) << m[1];
  }

  // A profile folder outside the ANSI code page: the file is found and read, so the fault
  // is the configuration's own. Wine reads its Unix arguments as UTF-8 only in a UTF-8 locale.
  WriteText(prefix.path() + "/drive_c/Usu\xC3\xA1rios/Jo\xC3\xA3o \xC5\x81ukasz/agent.yaml",
            "agent:\n  name: x\n");
  auto r =
      prefix.Run({kAgent, "--config", "C:\\Usu\xC3\xA1rios\\Jo\xC3\xA3o \xC5\x81ukasz\\agent.yaml"},
                 std::chrono::seconds(120), {"LC_ALL=C.UTF-8"});
  EXPECT_EQ(r.exit_code, 1);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(r.err, m, fatal_line)) << r.err;
  EXPECT_EQ(m[1].str(), "agent.id is required");
}

TEST_F(WineTest, AgentOnceModePostsWindowsPayload) {
  HttpServer collector([](const RecordedRequest&) { return Reply{}; });
  Prefix prefix(SafeTestName());
  ASSERT_EQ(prefix.error(), "");
  WriteText(prefix.path() + "/drive_c/agent.yaml", AgentConfig(collector.port()));

  auto r = prefix.Run({kAgent, "--config", "agent.yaml", "--once"});
  ASSERT_EQ(r.exit_code, 0) << r.err;

  auto requests = collector.requests();
  ASSERT_EQ(requests.size(), 1u) << r.err;
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].target, "/api/v1/agent/metrics");
  EXPECT_EQ(requests[0].Header("Authorization"), "Bearer " + kToken);
  json body = json::parse(requests[0].body);

  EXPECT_EQ(body["os"], "windows");
  EXPECT_EQ(body["os_version"], "amd64");
  // Host and account names through the Windows calls; the identifier through BCrypt's SHA-1.
  EXPECT_NE(body["hostname"].get<std::string>(), "");
  EXPECT_NE(body["user_name"].get<std::string>().find('\\'), std::string::npos)
      << body["user_name"];
  EXPECT_TRUE(
      std::regex_match(body["agent_id"].get<std::string>(), std::regex("[a-z0-9-]+-[0-9a-f]{8}")))
      << body["agent_id"];
  EXPECT_TRUE(fs::exists(prefix.path() + "/drive_c/data/agent-id"));

  // Wine's own ping, read by the Windows parser.
  ASSERT_TRUE(body["results"].is_array()) << body.dump();
  ASSERT_EQ(body["results"].size(), 1u);
  const json& ping = body["results"][0];
  EXPECT_EQ(ping["type"], "ping");
  EXPECT_EQ(ping["target"], "127.0.0.1");
  EXPECT_EQ(ping["success"], true) << ping.dump();
  EXPECT_EQ(ping.value("packet_loss", 0.0), 0.0) << ping.dump();
  EXPECT_FALSE(ping.contains("error")) << ping.dump();

  // The process's own memory figures.
  const json& memory = body["system"]["memory"];
  EXPECT_GT(memory.value("alloc_bytes", 0ull), 0ull) << memory.dump();
  EXPECT_GT(memory.value("total_alloc_bytes", 0ull), 0ull) << memory.dump();
  EXPECT_GT(memory.value("sys_bytes", 0ull), 0ull) << memory.dump();
  EXPECT_LE(memory.value("alloc_bytes", 0ull), memory.value("total_alloc_bytes", 0ull))
      << memory.dump();
  EXPECT_LE(memory.value("alloc_bytes", 0ull), memory.value("sys_bytes", 0ull)) << memory.dump();

  // Wine's adapter list holds at least its loopback adapter, flagged so.
  bool loopback = false;
  for (const auto& ifc : body["system"]["network"]) {
    for (const auto& flag : ifc.value("flags", json::array()))
      loopback = loopback || flag == "loopback";
  }
  EXPECT_TRUE(loopback) << body["system"]["network"].dump();
}

// The offline cache on Windows: a torn record is ended before the next append, and the
// queued payload is read back (simdjson's kernels of the Windows build) and delivered later.
TEST_F(WineTest, AgentCachesOfflineAndDeliversLater) {
  Prefix prefix(SafeTestName());
  ASSERT_EQ(prefix.error(), "");
  const std::string cache = prefix.path() + "/drive_c/data/agent-cache.jsonl";
  const std::string torn = R"({"agent_id":"torn","agent_na)";
  WriteText(cache, torn);

  WriteText(prefix.path() + "/drive_c/agent.yaml", AgentConfig(ClosedPort()));
  auto offline = prefix.Run({kAgent, "--config", "agent.yaml", "--once"});
  ASSERT_EQ(offline.exit_code, 0) << offline.err;
  EXPECT_NE(offline.err.find("queue_depth=1,"), std::string::npos) << offline.err;
  auto lines = Lines(Slurp(cache));
  ASSERT_EQ(lines.size(), 2u) << Slurp(cache);
  EXPECT_EQ(lines[0], torn);
  const std::string queued = json::parse(lines[1])["timestamp"];

  HttpServer collector([](const RecordedRequest&) { return Reply{}; });
  WriteText(prefix.path() + "/drive_c/agent.yaml", AgentConfig(collector.port()));
  auto online = prefix.Run({kAgent, "--config", "agent.yaml", "--once"});
  ASSERT_EQ(online.exit_code, 0) << online.err;
  auto requests = collector.requests();
  ASSERT_EQ(requests.size(), 2u) << online.err;
  EXPECT_EQ(json::parse(requests[0].body)["timestamp"], queued);
  EXPECT_FALSE(fs::exists(cache));
}

TEST_F(WineTest, AgentDashboardAnswersSnapshot) {
  Prefix prefix(SafeTestName());
  ASSERT_EQ(prefix.error(), "");
  WriteText(prefix.path() + "/drive_c/agent.yaml", AgentConfig(FreePort()));
  const uint16_t port = FreePort();
  auto agent = prefix.Start({kAgent, "--config", "agent.yaml", "--local-dashboard",
                             "--dashboard-addr", "127.0.0.1:" + std::to_string(port)});

  auto answer = WaitForSnapshot(port);
  ASSERT_TRUE(answer) << "no answer on 127.0.0.1:" << port << "\n" << agent->ErrSoFar();
  EXPECT_EQ(answer->status, 200);
  json snapshot = json::parse(answer->body);
  EXPECT_TRUE(snapshot.contains("payload")) << answer->body;
  EXPECT_NE(agent->ErrSoFar().find("local dashboard listening on http://127.0.0.1:" +
                                   std::to_string(port)),
            std::string::npos)
      << agent->ErrSoFar();
  prefix.Stop();
  agent->Wait(30s);
}

// Another program holds the dashboard's port: the Windows agent collects and delivers all the
// same, says once why the page is not served, and serves it as soon as the port is free. The
// other program is a Linux one, then a Windows one in the same prefix (another agent): Windows
// lets a socket that asks to reuse an address bind over such a one.
TEST_F(WineTest, AgentDashboardWaitsForATakenPort) {
  for (bool windows_holder : {false, true}) {
    SCOPED_TRACE(windows_holder ? "held by a Windows program" : "held by a Linux program");
    Prefix prefix(SafeTestName() + (windows_holder ? "-windows" : "-linux"));
    ASSERT_EQ(prefix.error(), "");
    HttpServer collector([](const RecordedRequest&) { return Reply{.status = 202}; });
    std::string config = AgentConfig(collector.port());
    // Light collections, so the test costs other Wine tests little: no targets, no
    // diagnosis, no history.
    config = std::regex_replace(config, std::regex("interval_seconds: 30"), "interval_seconds: 2");
    config = config.substr(0, config.find("targets:")) +
             "diagnosis: {enabled: false}\nhistory: {enabled: false}\n";
    WriteText(prefix.path() + "/drive_c/agent.yaml", config);

    uint16_t port = FreePort();
    std::unique_ptr<HttpServer> linux_holder;
    std::unique_ptr<Program> windows_holder_agent;
    if (windows_holder) {
      WriteText(prefix.path() + "/drive_c/holder.yaml", [&] {
        std::string holder = config;
        for (const auto& [from, to] : {std::pair{"interval_seconds: 2", "interval_seconds: 3600"},
                                       std::pair{"data/agent-cache", "holder/agent-cache"},
                                       std::pair{"Wine Test", "Holder"}})
          holder = std::regex_replace(holder, std::regex(from), to);
        return holder;
      }());
      windows_holder_agent =
          prefix.Start({kAgent, "--config", "holder.yaml", "--local-dashboard", "--dashboard-addr",
                        "127.0.0.1:" + std::to_string(port)});
      std::optional<HttpAnswer> up;
      for (int i = 0; i < 600 && !up; ++i) {
        up = LoopbackGet(port, "/api/snapshot");
        if (!up) std::this_thread::sleep_for(100ms);
      }
      ASSERT_TRUE(up) << windows_holder_agent->ErrSoFar();
    } else {
      linux_holder = std::make_unique<HttpServer>();
      port = linux_holder->port();
    }
    const std::string addr = "127.0.0.1:" + std::to_string(port);
    auto agent = prefix.Start({kAgent, "--config", "agent.yaml", "--local-dashboard", "--send",
                               "--dashboard-addr", addr});
    for (int i = 0; i < 1200 && collector.requests().size() < 2; ++i)
      std::this_thread::sleep_for(100ms);
    ASSERT_GE(collector.requests().size(), 2u) << agent->ErrSoFar();
    const std::string cannot = "local dashboard cannot listen: listen tcp " + addr + ": bind: ";
    EXPECT_NE(agent->ErrSoFar().find(cannot), std::string::npos) << agent->ErrSoFar();
    EXPECT_EQ(agent->ErrSoFar().find("listening on"), std::string::npos) << agent->ErrSoFar();

    // The other program ends.
    if (windows_holder) {
      windows_holder_agent->Signal(SIGKILL);
      windows_holder_agent->Wait(30s);
    }
    linux_holder.reset();
    std::optional<HttpAnswer> answer;
    for (int i = 0; i < 300; ++i) {
      answer = LoopbackGet(port, "/api/snapshot");
      // Until the holder's socket is gone, its own answers may still come.
      if (answer && agent->ErrSoFar().find("listening on") != std::string::npos) break;
      answer.reset();
      std::this_thread::sleep_for(100ms);
    }
    ASSERT_TRUE(answer) << "the freed port is not served\n" << agent->ErrSoFar();
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(json::parse(answer->body)["payload"]["agent_name"], "Wine Test") << answer->body;
    const std::string log = agent->ErrSoFar();
    for (const std::string& line : {cannot, "local dashboard listening on http://" + addr}) {
      const size_t at = log.find(line);
      EXPECT_NE(at, std::string::npos) << line << "\n" << log;
      EXPECT_EQ(log.find(line, at + 1), std::string::npos) << "twice: " << line << "\n" << log;
    }
    prefix.Stop();
    agent->Wait(30s);
  }
}

// The unit tests of the Windows platform layer, a Windows program of their own. Wine makes
// windows, even hidden ones, only with a display.
TEST_F(WineTest, PlatformUnitTests) {
  ASSERT_TRUE(Built(kPlatformTests));
  Display display;
  ASSERT_TRUE(display.ok()) << "Xvfb did not start";
  Prefix prefix(SafeTestName(), &display);
  ASSERT_EQ(prefix.error(), "");
  auto r = prefix.Run({kPlatformTests});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("[  PASSED  ]"), std::string::npos) << r.out;
}

class WineInstallerTest : public WineTest {
 protected:
  void SetUp() override {
    WineTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(Built(kSetup));
    ASSERT_TRUE(display_.ok()) << "Xvfb did not start";
  }

  // Runs the installer until its message box shows; keeps a screenshot of it, closes it and
  // returns how the installer ended and the box's title and text.
  struct Outcome {
    ProgramResult result;
    std::string title;
    std::vector<std::string> texts;
  };
  Outcome InstallAndCloseBox(const Prefix& prefix, const std::vector<std::string>& env,
                             const std::string& shot) {
    Outcome out;
    auto setup = prefix.Start({kSetup}, env);
    const std::string file = std::string(TNA_ARTIFACTS_DIR) + "/" + shot + ".png";
    ClosedBox box = CloseMessageBox(display_, "Tresnel Agent", file, 120s);
    if (box.title.empty()) {
      out.result = setup->Wait(1s);
      ADD_FAILURE() << "no message box\n" << out.result.err;
      return out;
    }
    out.title = box.title;
    EXPECT_TRUE(fs::exists(file)) << "no screenshot of the box";
    EXPECT_TRUE(box.closed) << "the message box does not close";
    out.result = setup->Wait(60s);
    out.texts = MessageBoxTexts(out.result.err);
    return out;
  }

  Display display_;
};

// A local application-data folder named with what quoting and escaping get wrong: a space,
// &, apostrophes and a percent sign.
const std::string kOddFolder = "App Data & 'Co' 100%";

// Where the installer puts things when the local application-data folder is kOddFolder in the
// user's profile.
struct Installed {
  std::string win_dir, dir;  // the install folder, Windows and Unix forms
  std::string win_exe, win_config;
};

Installed UseOddLocalAppData(const Prefix& prefix) {
  Installed in;
  EXPECT_EQ(prefix.SetSessionVariable("LOCALAPPDATA", prefix.WindowsUserDir() + "\\" + kOddFolder),
            "");
  in.win_dir = prefix.WindowsUserDir() + "\\" + kOddFolder + "\\TresnelNetworkAgent";
  in.dir = prefix.UserDir() + "/" + kOddFolder + "/TresnelNetworkAgent";
  in.win_exe = in.win_dir + "\\tna.exe";
  in.win_config = in.win_dir + "\\config.yaml";
  return in;
}

// After a logon: the agent answers on the installer's dashboard address and, with the
// collector out of reach, caches the payload and keeps its identifier in the install folder.
void ExpectAgentRunsInInstallFolder(const Installed& in) {
  auto answer = WaitForSnapshot(9090);
  ASSERT_TRUE(answer) << "the agent does not answer on 127.0.0.1:9090";
  EXPECT_EQ(answer->status, 200);
  EXPECT_TRUE(json::parse(answer->body).contains("payload")) << answer->body;
  EXPECT_TRUE(
      Eventually([&] { return fs::exists(in.dir + "/data/agent-cache.jsonl"); }, 120s, kPoll))
      << "no cache in " << in.dir << "/data";
  EXPECT_TRUE(fs::exists(in.dir + "/data/agent-id"));
}

// The Startup launcher, wherever Wine's profile spells the folder ("StartUp"; paths are
// case-insensitive there); "" when there is none.
std::string FindStartupLauncher(const Prefix& prefix) {
  for (const auto& e : fs::recursive_directory_iterator(prefix.UserDir() + "/AppData/Roaming"))
    if (e.path().filename() == "Tresnel Network Agent.cmd") return e.path();
  return {};
}

const std::string kTaskStore = "/drive_c/windows/system32/tasks/Tresnel Network Agent";

TEST_F(WineInstallerTest, RegistersLogonTaskThatStartsInInstallFolder) {
  Prefix prefix(SafeTestName(), &display_);
  ASSERT_EQ(prefix.error(), "");
  const Installed in = UseOddLocalAppData(prefix);
  const std::string win_definition = in.win_dir + "\\logon-task.xml";

  // A zone west of UTC, so the log's stamps carry a signed offset.
  auto outcome = InstallAndCloseBox(prefix, {"WINEDEBUG=-all,+msgbox", "TZ=America/Sao_Paulo"},
                                    SafeTestName());
  EXPECT_EQ(outcome.result.exit_code, 0) << outcome.result.err;
  EXPECT_EQ(outcome.title, "Tresnel Agent");
  ASSERT_EQ(outcome.texts.size(), 1u) << outcome.result.err;
  EXPECT_EQ(outcome.texts[0],
            "Tresnel Agent instalado.\n\nDashboard local: http://127.0.0.1:9090\nLog: " +
                in.win_dir + "\\install.log");

  // The files, byte for byte: the programs as the build packages them (signed when it signs),
  // and the installer's own copy, which the installed apps entry runs to uninstall.
  EXPECT_TRUE(Slurp(in.dir + "/tna.exe") == Slurp(kBuild + "/package/tna.exe"))
      << "installed tna.exe differs from the built one";
  EXPECT_TRUE(Slurp(in.dir + "/tnaw.exe") == Slurp(kBuild + "/package/tnaw.exe"))
      << "installed tnaw.exe differs from the built one";
  EXPECT_TRUE(Slurp(in.dir + "/tna-setup.exe") == Slurp(kSetup))
      << "installed tna-setup.exe differs from the one that ran";
  EXPECT_EQ(Slurp(in.dir + "/config.yaml"), Slurp(kBuild + "/default.yaml"));

  EXPECT_EQ(
      InstallLogMessages(Slurp(in.dir + "/install.log"), "-03:00"),
      (std::vector<std::string>{
          "starting Tresnel Agent installer",
          "agent files copied to " + in.win_dir,
          "running: schtasks /Delete /TN Tresnel Network Agent /F",
          "task definition kept at " + win_definition,
          "running: schtasks /Create /TN Tresnel Network Agent /XML " + win_definition + " /F",
          "installed apps entry written: Tresnel Network Agent " TNA_VERSION,
          "running: schtasks /Run /TN Tresnel Network Agent",
          "installation finished",
      }));
  EXPECT_EQ(FindStartupLauncher(prefix), "") << "a launcher beside the task";

  // The task as Wine stores it. Its reader keeps the settings but not yet triggers, principal
  // or actions, so a setting it shows proves the whole document was read.
  std::string stored = Slurp(prefix.path() + kTaskStore);
  if (stored.starts_with("\xef\xbb\xbf")) stored.erase(0, 3);
  boost::property_tree::ptree store;
  ASSERT_NO_THROW(store = ParseXml(stored)) << stored;
  const auto& settings = store.get_child("Task.Settings");
  EXPECT_EQ(settings.get<std::string>("DisallowStartIfOnBatteries"), "false") << stored;
  EXPECT_EQ(settings.get<std::string>("StopIfGoingOnBatteries"), "false") << stored;
  EXPECT_EQ(settings.get<std::string>("ExecutionTimeLimit"), "PT0S") << stored;
  EXPECT_EQ(settings.get<std::string>("MultipleInstancesPolicy"), "IgnoreNew") << stored;

  // The rest from the definition the installer kept and registered.
  auto text = DecodeUtf16File(Slurp(in.dir + "/logon-task.xml"));
  ASSERT_TRUE(text) << "the kept definition is not UTF-16 with a byte-order mark";
  boost::property_tree::ptree definition;
  ASSERT_NO_THROW(definition = ParseXml(*text)) << *text;
  const auto& task = definition.get_child("Task");
  const std::string user = task.get<std::string>("Triggers.LogonTrigger.UserId");
  EXPECT_TRUE(user.ends_with("\\" + prefix.UserName())) << user;
  EXPECT_EQ(task.get<std::string>("Principals.Principal.UserId"), user);
  EXPECT_EQ(task.get<std::string>("Principals.Principal.LogonType"), "InteractiveToken");
  EXPECT_EQ(task.get<std::string>("Principals.Principal.RunLevel"), "LeastPrivilege");
  EXPECT_EQ(task.get<std::string>("Settings.RestartOnFailure.Interval"), "PT1M");
  const std::string command = task.get<std::string>("Actions.Exec.Command");
  const std::string arguments = task.get<std::string>("Actions.Exec.Arguments");
  const std::string work_dir = task.get<std::string>("Actions.Exec.WorkingDirectory");
  // The agent's windowless starter, with the agent's own arguments.
  EXPECT_EQ(command, "\"" + in.win_dir + "\\tnaw.exe\"");
  EXPECT_EQ(arguments, "--config \"" + in.win_config + "\" --local-dashboard --send");
  EXPECT_EQ(work_dir, in.win_dir);

  // A logon: the registered command started as the scheduler starts it.
  auto logon = prefix.Run({kPlatformTests, "--child", "task-start", command, arguments, work_dir});
  ASSERT_EQ(logon.exit_code, 0) << logon.err;
  ExpectAgentRunsInInstallFolder(in);
}

TEST_F(WineInstallerTest, FallsBackToStartupLauncherWhenTaskFails) {
  Prefix prefix(SafeTestName(), &display_);
  ASSERT_EQ(prefix.error(), "");
  const Installed in = UseOddLocalAppData(prefix);
  const std::string win_definition = in.win_dir + "\\logon-task.xml";
  // A folder holding a file where Wine keeps the task: schtasks can neither remove nor create it.
  WriteText(prefix.path() + kTaskStore + "/blocker", "x");

  auto outcome = InstallAndCloseBox(prefix, {"WINEDEBUG=-all,+msgbox", "TZ=UTC"}, SafeTestName());
  EXPECT_EQ(outcome.result.exit_code, 0) << outcome.result.err;
  ASSERT_EQ(outcome.texts.size(), 1u) << outcome.result.err;
  EXPECT_TRUE(outcome.texts[0].starts_with("Tresnel Agent instalado.")) << outcome.texts[0];

  const std::string create =
      "schtasks /Create /TN Tresnel Network Agent /XML " + win_definition + " /F";
  EXPECT_EQ(InstallLogMessages(Slurp(in.dir + "/install.log"), "Z"),
            (std::vector<std::string>{
                "starting Tresnel Agent installer",
                "agent files copied to " + in.win_dir,
                "running: schtasks /Delete /TN Tresnel Network Agent /F",
                "task definition kept at " + win_definition,
                "running: " + create,
                "scheduled task failed, trying Startup fallback: " + create +
                    " failed: exit status 1; output: ",
                "Startup fallback created",
                "installed apps entry written: Tresnel Network Agent " TNA_VERSION,
                "running: schtasks /Run /TN Tresnel Network Agent",
                "installation finished",
            }));

  const std::string launcher = FindStartupLauncher(prefix);
  ASSERT_NE(launcher, "") << "no Startup launcher";
  // In a command script a percent sign is written twice.
  const std::string script_dir =
      prefix.WindowsUserDir() + "\\App Data & 'Co' 100%%\\TresnelNetworkAgent";
  EXPECT_EQ(Slurp(launcher), "@echo off\r\nstart \"\" /D \"" + script_dir + "\" \"" + script_dir +
                                 "\\tnaw.exe\" --config \"" + script_dir +
                                 "\\config.yaml\" --local-dashboard --send\r\n");

  // A logon: Wine's session start runs the Startup folder's items.
  auto logon = prefix.Run({"wineboot"});
  EXPECT_EQ(logon.exit_code, 0) << logon.err;
  ExpectAgentRunsInInstallFolder(in);
}

TEST_F(WineInstallerTest, UnwritableInstallFolderShowsErrorBox) {
  struct Case {
    const char* name;
    bool block_folder;  // a file where the install folder goes, else a folder where tna.exe goes
  } cases[] = {{"folder", true}, {"executable", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Prefix prefix(SafeTestName() + "-" + c.name, &display_);
    ASSERT_EQ(prefix.error(), "");
    const std::string dir = prefix.UserDir() + "/AppData/Local/TresnelNetworkAgent";
    const std::string win_dir = prefix.WindowsUserDir() + "\\AppData\\Local\\TresnelNetworkAgent";
    if (c.block_folder) {
      WriteText(dir, "not a folder");
    } else {
      fs::create_directories(dir + "/tna.exe");
    }

    auto outcome = InstallAndCloseBox(prefix, {"WINEDEBUG=-all,+msgbox", "TZ=UTC"},
                                      SafeTestName() + "-" + c.name);
    EXPECT_EQ(outcome.result.exit_code, 1);
    EXPECT_EQ(outcome.title, "Tresnel Agent");
    ASSERT_EQ(outcome.texts.size(), 1u) << outcome.result.err;
    const std::string& text = outcome.texts[0];

    // The standard-error line carries the same error text as the box.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(outcome.result.err, m, std::regex("(^|\n)Erro: ([^\r\n]+)\r?\n")))
        << outcome.result.err;
    const std::string error = m[2];
    const std::string log_path =
        c.block_folder ? text.substr(text.rfind('\n') + 1) : win_dir + "\\install.log";
    EXPECT_EQ(text,
              "Erro ao instalar o Tresnel Agent:\n\n" + error + "\n\nVeja o log em:\n" + log_path);

    if (c.block_folder) {
      EXPECT_TRUE(error.starts_with("mkdir " + win_dir + ": ")) << error;
      // No log could be opened: the box names the temporary folder's file, never written.
      EXPECT_TRUE(log_path.ends_with("\\tresnel-agent-install.log")) << log_path;
      EXPECT_NE(log_path.find("Temp"), std::string::npos) << log_path;
    } else {
      EXPECT_TRUE(error.starts_with("open " + win_dir + "\\tna.exe: ")) << error;
      auto lines = Lines(Slurp(dir + "/install.log"));
      ASSERT_EQ(lines.size(), 2u);
      EXPECT_TRUE(std::regex_match(
          lines[0],
          std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ starting Tresnel Agent installer)")))
          << lines[0];
      EXPECT_TRUE(std::regex_match(lines[1],
                                   std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ ERROR: (.*))")) &&
                  lines[1].ends_with("ERROR: " + error))
          << lines[1];
    }
  }
}

}  // namespace
}  // namespace tna::testing::wine

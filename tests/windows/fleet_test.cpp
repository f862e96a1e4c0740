// Deploying the agent to a fleet, under Wine on a virtual display inside the test's
// loopback-only network namespace: quiet installs with and without the collector given, an
// upgrade over a running agent that keeps its cache and identifier, the uninstall and the
// purge, the MSI package under Wine's msiexec (install, major upgrade over a running agent,
// removal), and the winget manifest of the release build. One Wine prefix serves the whole
// program; each test starts from a user with nothing of the agent installed.
#include <openssl/evp.h>
#include <yaml-cpp/yaml.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <set>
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

// kSetup, the development build's package: its default configuration names a (test)
// collector.
// The release build's package that serves every organisation, signed by a test authority.
const std::string kSigned = std::string(TNA_SIGNED_PACKAGE) + "/build/package";
const std::string kGenericSetup = kSigned + "/tna-setup.exe";
const std::string kGenericMsi = kSigned + "/tna-setup-" TNA_VERSION ".msi";
const std::string kTestCA = std::string(TNA_SIGNED_PACKAGE) + "/ca/ca.pem";
const std::string kTaskStore = "/drive_c/windows/system32/tasks/Tresnel Network Agent";
const std::string kUninstallKey =
    "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\TresnelNetworkAgent";

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

// The messages of an install log, in whichever zone its stamps are.
std::vector<std::string> LogMessages(const std::string& log) {
  return InstallLogMessages(log, R"((?:Z|[+-]\d\d:\d\d))");
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::string Sha256Hex(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &n, EVP_sha256(), nullptr);
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned i = 0; i < n; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

// A collector on loopback that refuses payloads (503) until told to take them.
class Collector {
 public:
  Collector()
      : server_([this](const RecordedRequest&) {
          Reply r;
          if (!accepting_) r.status = 503;
          return r;
        }) {}
  void Accept() { accepting_ = true; }
  uint16_t port() const { return server_.port(); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port()); }
  // The payloads it took.
  std::vector<json> Taken() const {
    std::vector<json> out;
    for (const auto& r : server_.requests())
      if (r.target == "/api/v1/agent/metrics") out.push_back(json::parse(r.body));
    return out;
  }

 private:
  std::atomic<bool> accepting_{false};
  HttpServer server_;
};

class FleetTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!InLoopbackOnlyNetwork()) return;
    display_ = new Display;
    if (display_->ok()) prefix_ = new Prefix("fleet", display_);
  }
  static void TearDownTestSuite() {
    delete prefix_;
    delete display_;
    prefix_ = nullptr;
    display_ = nullptr;
  }

  void SetUp() override {
    TNA_REQUIRE_ISOLATED_NETWORK();
    ASSERT_TRUE(display_ && display_->ok()) << "Xvfb did not start";
    ASSERT_EQ(prefix_->error(), "");
    for (const auto& f : {kSetup, kPlatformTests, kGenericSetup})
      ASSERT_TRUE(fs::exists(f)) << f << " missing";
    Reset();
  }

  const Prefix& prefix() const { return *prefix_; }

  // Nothing of the agent: every Windows process ended, the install folder, the task, the
  // launcher and the installed apps entry gone.
  void Reset() {
    prefix().Stop();
    fs::remove_all(Dir());
    fs::remove_all(prefix().path() + kTaskStore);
    for (const auto& e : fs::recursive_directory_iterator(prefix().UserDir() + "/AppData/Roaming"))
      if (e.path().filename() == "Tresnel Network Agent.cmd") fs::remove(e.path());
    prefix().Run({"reg", "delete", kUninstallKey, "/f"});
  }

  std::string Dir() const { return prefix().UserDir() + "/AppData/Local/TresnelNetworkAgent"; }
  std::string WinDir() const {
    return prefix().WindowsUserDir() + "\\AppData\\Local\\TresnelNetworkAgent";
  }
  std::string Log() const { return Slurp(Dir() + "/install.log"); }
  // The installed configuration's collector.
  std::pair<std::string, std::string> InstalledCollector() const {
    YAML::Node c = YAML::LoadFile(Dir() + "/config.yaml");
    return {c["server"]["url"].as<std::string>(""), c["server"]["token"].as<std::string>("")};
  }

  // Runs a Windows program to its end, with message boxes traced.
  ProgramResult Run(const std::vector<std::string>& args) const {
    return prefix().Run(args, 300s, {"WINEDEBUG=-all,+msgbox"});
  }

  // A logon: the registered task's command started as the scheduler starts it.
  void Logon() const {
    auto text = DecodeUtf16File(Slurp(Dir() + "/logon-task.xml"));
    ASSERT_TRUE(text) << "no task definition";
    auto task = ParseXml(*text).get_child("Task.Actions.Exec");
    auto r = prefix().Run({kPlatformTests, "--child", "task-start",
                           task.get<std::string>("Command"), task.get<std::string>("Arguments"),
                           task.get<std::string>("WorkingDirectory")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }

  static bool AgentAnswers() { return LoopbackGet(9090, "/api/snapshot").has_value(); }

  // The records of the agent's cache file.
  std::vector<json> Cached() const {
    std::vector<json> out;
    for (const auto& line : Lines(Slurp(Dir() + "/data/agent-cache.jsonl")))
      if (!line.empty()) out.push_back(json::parse(line));
    return out;
  }

  // The values of the installed apps entry, from `reg query`.
  std::map<std::string, std::string> AppEntry() const {
    std::map<std::string, std::string> values;
    auto r = prefix().Run({"reg", "query", kUninstallKey});
    static const std::regex value(R"(^\s+(\S+)\s+(REG_SZ|REG_DWORD)\s+(.*)$)");
    for (const auto& line : Lines(r.out)) {
      std::smatch m;
      if (std::regex_match(line, m, value)) values[m[1]] = m[3];
    }
    return values;
  }

  // The agent runs from the install folder and has cached `n` payloads; its identifier.
  std::string RunAgentUntilCached(size_t n) const {
    Logon();
    EXPECT_TRUE(Eventually(AgentAnswers, 120s, kPoll)) << "the agent does not answer on 9090";
    EXPECT_TRUE(Eventually([&] { return Cached().size() >= n; }, 180s, kPoll)) << "nothing cached";
    return Slurp(Dir() + "/data/agent-id");
  }

  // After an upgrade: the new agent, at the next logon, delivers every payload the old one
  // cached, under the same identifier, and keeps nothing back.
  void ExpectCacheDeliveredAfterLogon(Collector& collector, const std::vector<json>& cached,
                                      const std::string& id) const {
    ASSERT_FALSE(cached.empty());
    EXPECT_EQ(Slurp(Dir() + "/data/agent-id"), id) << "the identifier changed";
    collector.Accept();
    Logon();
    std::set<std::string> wanted;
    for (const auto& p : cached) wanted.insert(p["timestamp"].get<std::string>());
    ASSERT_TRUE(Eventually(
        [&] {
          std::set<std::string> got;
          for (const auto& p : collector.Taken()) got.insert(p["timestamp"].get<std::string>());
          return std::includes(got.begin(), got.end(), wanted.begin(), wanted.end());
        },
        180s, kPoll))
        << "the cached payloads were not delivered after the upgrade";
    for (const auto& p : collector.Taken())
      EXPECT_EQ(p["agent_id"].get<std::string>(), cached.front()["agent_id"].get<std::string>());
  }

  static Display* display_;
  static Prefix* prefix_;
};

Display* FleetTest::display_ = nullptr;
Prefix* FleetTest::prefix_ = nullptr;

TEST_F(FleetTest, QuietInstallTakesTheCollectorFromTheCommandLineOrThePackage) {
  Collector collector;
  const std::string default_config = Slurp(kBuild + "/default.yaml");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string error;  // the install log's ERROR line after "ERROR: "; "" on success
    std::pair<std::string, std::string> collector;  // what config.yaml names afterwards
  } cases[] = {
      {"the package's collector", {"/quiet"}, 0, "", {"https://collector.test.invalid", kToken}},
      {"the command line's",
       {"/quiet", "/url=" + collector.url(), "/token=" + kToken},
       0,
       "",
       {collector.url(), kToken}},
      // A bad value fails and changes nothing: the collector stays the one installed before.
      {"plain http to another host",
       {"/quiet", "/url=http://collector.example", "/token=" + kToken},
       1,
       "collector settings: server.url must use HTTPS, except localhost HTTP for tests",
       {collector.url(), kToken}},
      {"a token of another form",
       {"/QUIET", "/url=https://collector.example", "/token=ABC"},
       1,
       "collector settings: server.token must be 48 lower-case hexadecimal digits",
       {collector.url(), kToken}},
      {"a url without its token",
       {"/quiet", "/url=https://collector.example"},
       1,
       "/url= and /token= go together",
       {collector.url(), kToken}},
      {"a mistyped option",
       {"/quiet", "/tokne=" + kToken},
       1,
       "unknown option /tokne=; the options are /quiet, /url=, /token=, /uninstall and /purge",
       {collector.url(), kToken}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto log_before = LogMessages(Log()).size();
    const auto agent_before = fs::exists(Dir() + "/tna.exe")
                                  ? fs::last_write_time(Dir() + "/tna.exe")
                                  : fs::file_time_type{};
    std::vector<std::string> args{kSetup};
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto r = Run(args);
    EXPECT_EQ(r.exit_code, c.status) << r.err;
    EXPECT_EQ(MessageBoxTexts(r.err), std::vector<std::string>{}) << "a box in a quiet install";
    auto messages = LogMessages(Log());
    ASSERT_GT(messages.size(), log_before);
    EXPECT_EQ(messages.back(), c.error.empty() ? "installation finished" : "ERROR: " + c.error);
    EXPECT_EQ(InstalledCollector(), c.collector);
    if (!c.error.empty()) {
      EXPECT_EQ(fs::last_write_time(Dir() + "/tna.exe"), agent_before) << "the agent was written";
      EXPECT_NE(r.err.find("Erro: " + c.error), std::string::npos) << r.err;
    }
    // The token shows nowhere but in the configuration.
    EXPECT_EQ(Log().find(kToken), std::string::npos);
  }
  // Everything but the collector is the package's default configuration.
  const std::string installed = Slurp(Dir() + "/config.yaml");
  EXPECT_EQ(installed.substr(installed.find("\ntargets:")),
            default_config.substr(default_config.find("\ntargets:")));

  // The installed apps entry, with the copy of the installer it runs.
  auto entry = AppEntry();
  EXPECT_EQ(entry["DisplayName"], "Tresnel Network Agent");
  EXPECT_EQ(entry["DisplayVersion"], TNA_VERSION);
  EXPECT_EQ(entry["Publisher"], "Tresnel");
  EXPECT_EQ(entry["InstallLocation"], WinDir());
  EXPECT_EQ(entry["UninstallString"], "\"" + WinDir() + "\\tna-setup.exe\" /uninstall");
  EXPECT_EQ(entry["QuietUninstallString"], "\"" + WinDir() + "\\tna-setup.exe\" /uninstall /quiet");
  EXPECT_EQ(entry["NoModify"], "0x1");
  const auto size_kib = std::stoul(entry["EstimatedSize"], nullptr, 16);
  EXPECT_GE(size_kib * 1024, fs::file_size(Dir() + "/tna.exe") + fs::file_size(kSetup));
  EXPECT_TRUE(Slurp(Dir() + "/tna-setup.exe") == Slurp(kSetup));
}

// A package built without a collector serves every organisation: it needs one at its first
// install and keeps the installed one at an upgrade. Its files are signed, and installed so.
TEST_F(FleetTest, PackageWithoutCollectorTakesOneAndKeepsIt) {
  auto none = Run({kGenericSetup, "/quiet"});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_EQ(LogMessages(Log()).back(),
            "ERROR: this package names no collector: run it with /url=<collector URL> "
            "/token=<token>");
  EXPECT_FALSE(fs::exists(Dir() + "/tna.exe"));

  auto first = Run({kGenericSetup, "/quiet", "/url=https://collector.example", "/token=" + kToken});
  EXPECT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(InstalledCollector(), std::make_pair(std::string("https://collector.example"), kToken));
  EXPECT_TRUE(Contains(LogMessages(Log()), "collector settings from the command line"));

  auto upgrade = Run({kGenericSetup, "/quiet"});
  EXPECT_EQ(upgrade.exit_code, 0) << upgrade.err;
  EXPECT_EQ(InstalledCollector(), std::make_pair(std::string("https://collector.example"), kToken));
  EXPECT_TRUE(
      Contains(LogMessages(Log()), "collector settings from the configuration it replaces"));

  for (const char* file : {"tna.exe", "tnaw.exe", "tna-setup.exe"}) {
    SCOPED_TRACE(file);
    auto v = RunProgram(
        {"/usr/bin/osslsigncode", "verify", "-CAfile", kTestCA, "-in", Dir() + "/" + file}, "/",
        60s);
    EXPECT_EQ(v.exit_code, 0) << v.out << v.err;
  }
}

TEST_F(FleetTest, UpgradeOverRunningAgentKeepsItsCacheAndIdentifier) {
  Collector collector;
  const std::vector<std::string> to_collector = {"/url=" + collector.url(), "/token=" + kToken};
  std::vector<std::string> install{kSetup, "/quiet"};
  install.insert(install.end(), to_collector.begin(), to_collector.end());
  ASSERT_EQ(Run(install).exit_code, 0) << Log();
  const std::string id = RunAgentUntilCached(1);
  // An agent of another folder, which the upgrade must leave running.
  const std::string other = prefix().path() + "/drive_c/other";
  fs::create_directories(other);
  fs::copy_file(kBuild + "/package/tna.exe", other + "/tna.exe");
  std::ofstream(other + "/agent.yaml")
      << "agent:\n  id: other\n  name: Other\n  interval_seconds: 60\n";
  const uint16_t other_port = FreePort();
  auto other_agent = prefix().Start({"C:\\other\\tna.exe", "--config", "C:\\other\\agent.yaml",
                                     "--local-dashboard", "--dashboard-addr",
                                     "127.0.0.1:" + std::to_string(other_port)});
  const auto other_answers = [&] { return LoopbackGet(other_port, "/api/snapshot").has_value(); };
  ASSERT_TRUE(Eventually(other_answers, 120s, kPoll)) << other_agent->ErrSoFar();

  // The person's upgrade: a double-click (with this collector), the box, no error.
  std::vector<std::string> upgrade{kSetup};
  upgrade.insert(upgrade.end(), to_collector.begin(), to_collector.end());
  auto setup = prefix().Start(upgrade, {"WINEDEBUG=-all,+msgbox"});
  ClosedBox box = CloseMessageBox(*display_, "Tresnel Agent",
                                  std::string(TNA_ARTIFACTS_DIR) + "/fleet-upgrade.png", 180s);
  EXPECT_TRUE(box.closed) << "no box, or it does not close";
  auto result = setup->Wait(60s);
  EXPECT_EQ(result.exit_code, 0) << result.err;
  auto texts = MessageBoxTexts(result.err);
  ASSERT_EQ(texts.size(), 1u) << result.err;
  EXPECT_TRUE(texts[0].starts_with("Tresnel Agent instalado.")) << texts[0];

  // The agent and its starter were asked, and stopped in time.
  auto messages = LogMessages(Log());
  EXPECT_TRUE(
      Contains(messages, "running agent stopped: 2 processes asked to stop, 0 ended by force"))
      << Log();
  EXPECT_TRUE(other_answers()) << "the agent of another folder was stopped";
  ExpectCacheDeliveredAfterLogon(collector, Cached(), id);
}

TEST_F(FleetTest, UninstallRemovesTheAgentAndKeepsItsDataUnlessPurged) {
  ASSERT_EQ(Run({kSetup, "/quiet"}).exit_code, 0) << Log();
  const std::string id = RunAgentUntilCached(1);

  // As deployment tools do: the entry's quiet command, which runs the installed copy.
  auto entry = AppEntry();
  ASSERT_EQ(entry["QuietUninstallString"], "\"" + WinDir() + "\\tna-setup.exe\" /uninstall /quiet");
  auto r = Run({WinDir() + "\\tna-setup.exe", "/uninstall", "/quiet"});
  EXPECT_EQ(r.exit_code, 0) << r.err << Log();
  EXPECT_EQ(MessageBoxTexts(r.err), std::vector<std::string>{});
  EXPECT_FALSE(AgentAnswers()) << "the agent still runs";
  for (const char* file : {"tna.exe", "tnaw.exe", "config.yaml", "logon-task.xml", "tna-setup.exe"})
    EXPECT_FALSE(fs::exists(Dir() + "/" + file)) << file;
  EXPECT_EQ(Slurp(Dir() + "/data/agent-id"), id);
  EXPECT_FALSE(Cached().empty()) << "the undelivered payloads went";
  EXPECT_FALSE(fs::exists(prefix().path() + kTaskStore)) << "the task is left";
  EXPECT_TRUE(AppEntry().empty()) << "the installed apps entry is left";
  auto messages = LogMessages(Log());
  for (const std::string& line : {
           std::string("starting Tresnel Agent uninstaller"),
           std::string("running agent stopped: 2 processes asked to stop, 0 ended by force"),
           std::string("removed the scheduled task Tresnel Network Agent"),
           "removed " + WinDir() + "\\tna.exe",
           "removed " + WinDir() + "\\tnaw.exe",
           "removed " + WinDir() + "\\config.yaml",
           "removed " + WinDir() + "\\logon-task.xml",
           std::string("removed the installed apps entry"),
           "kept " + WinDir() + "\\data (undelivered payloads, identifier, logs)",
           std::string("uninstall finished"),
       })
    EXPECT_TRUE(Contains(messages, line)) << line << "\n" << Log();
  // The running copy could not be deleted; it went to the temporary folder.
  EXPECT_TRUE(std::any_of(messages.begin(), messages.end(), [&](const std::string& m) {
    return m.starts_with("removed " + WinDir() + "\\tna-setup.exe");
  })) << Log();

  // A logon afterwards starts nothing.
  EXPECT_EQ(prefix().Run({"wineboot"}).exit_code, 0);
  std::this_thread::sleep_for(10s);
  EXPECT_FALSE(AgentAnswers()) << "an agent started at the logon after the uninstall";

  // Where the task could not be made, the Startup launcher goes too.
  fs::create_directories(prefix().path() + kTaskStore);
  std::ofstream(prefix().path() + kTaskStore + "/blocker") << "x";
  ASSERT_EQ(Run({kSetup, "/quiet"}).exit_code, 0) << Log();
  fs::remove_all(prefix().path() + kTaskStore);
  EXPECT_TRUE(Contains(LogMessages(Log()), "Startup fallback created")) << Log();
  ASSERT_EQ(Run({kSetup, "/uninstall", "/quiet"}).exit_code, 0) << Log();
  for (const auto& e : fs::recursive_directory_iterator(prefix().UserDir() + "/AppData/Roaming"))
    EXPECT_NE(e.path().filename(), "Tresnel Network Agent.cmd") << "the launcher is left";

  // /purge takes the data too; its log is kept in the temporary folder.
  ASSERT_EQ(Run({kSetup, "/quiet"}).exit_code, 0) << Log();
  auto purge = Run({kSetup, "/uninstall", "/purge", "/quiet"});
  EXPECT_EQ(purge.exit_code, 0) << purge.err;
  EXPECT_FALSE(fs::exists(Dir())) << "the install folder is left";
  std::string temp_log;
  // In the temporary folder, wherever the prefix keeps it.
  for (const auto& e : fs::recursive_directory_iterator(prefix().UserDir()))
    if (e.path().filename() == "tresnel-agent-uninstall.log") temp_log = Slurp(e.path());
  auto purged = LogMessages(temp_log);
  EXPECT_TRUE(Contains(purged, "removed " + WinDir() + " with its data")) << temp_log;
  EXPECT_EQ(purged.empty() ? "" : purged.back(), "uninstall finished");
}

// The MSI package of the release build, through Wine's msiexec: installed with the collector
// as properties, upgraded from the previous version while that version's agent runs, removed.
TEST_F(FleetTest, MsiInstallsUpgradesOverRunningAgentAndRemoves) {
  ASSERT_TRUE(fs::exists(kGenericMsi)) << kGenericMsi << " missing (wixl)";
  Collector collector;
  // The previous version: the same package numbered lower.
  const std::string old_msi = std::string(TNA_SIGNED_PACKAGE) + "/tna-setup-0.9.0.msi";
  auto built = RunProgram(
      {TNA_SOURCE_DIR "/packaging/windows/build-msi.sh", kGenericSetup, "0.9.0", old_msi}, "/",
      120s);
  ASSERT_EQ(built.exit_code, 0) << built.err;

  auto install = Run({"msiexec", "/i", "Z:" + old_msi, "/qn", "COLLECTOR_URL=" + collector.url(),
                      "COLLECTOR_TOKEN=" + kToken});
  ASSERT_EQ(install.exit_code, 0) << install.err << Log();
  EXPECT_EQ(InstalledCollector(), std::make_pair(collector.url(), kToken));
  EXPECT_TRUE(fs::exists(Dir() + "/tna-setup.exe"));
  EXPECT_TRUE(AppEntry().empty()) << "the MSI lists the agent itself";
  const std::string id = RunAgentUntilCached(1);

  // The major upgrade. Wine's msiexec removes the older version as a separate run without
  // UPGRADINGPRODUCTCODE, so that version's uninstall step runs first (Windows skips it, as the
  // end of this test shows): the collector is given again, as the old configuration is gone.
  auto upgrade = Run({"msiexec", "/i", "Z:" + kGenericMsi, "/qn", "/l*v", "C:\\msi-upgrade.log",
                      "COLLECTOR_URL=" + collector.url(), "COLLECTOR_TOKEN=" + kToken});
  ASSERT_EQ(upgrade.exit_code, 0) << upgrade.out << upgrade.err << Log() << "\nmsiexec's log:\n"
                                  << Slurp(prefix().path() + "/drive_c/msi-upgrade.log");
  auto messages = LogMessages(Log());
  EXPECT_TRUE(
      Contains(messages, "running agent stopped: 2 processes asked to stop, 0 ended by force"))
      << Log();
  EXPECT_EQ(InstalledCollector(), std::make_pair(collector.url(), kToken));
  EXPECT_TRUE(Slurp(Dir() + "/tna-setup.exe") == Slurp(kGenericSetup));
  EXPECT_TRUE(AppEntry().empty()) << "the MSI lists the agent itself";
  ExpectCacheDeliveredAfterLogon(collector, Cached(), id);

  auto remove = Run({"msiexec", "/x", "Z:" + kGenericMsi, "/qn"});
  EXPECT_EQ(remove.exit_code, 0) << remove.err << Log();
  EXPECT_FALSE(AgentAnswers()) << "the agent still runs";
  for (const char* file : {"tna.exe", "tnaw.exe", "config.yaml", "tna-setup.exe"})
    EXPECT_FALSE(fs::exists(Dir() + "/" + file)) << file;
  EXPECT_FALSE(fs::exists(prefix().path() + kTaskStore)) << "the task is left";
  EXPECT_EQ(Slurp(Dir() + "/data/agent-id"), id) << "the data went with the package";
  EXPECT_TRUE(Contains(LogMessages(Log()), "uninstall finished")) << Log();

  // The older version's removal as Windows runs it within a major upgrade, with the new
  // version's product code in UPGRADINGPRODUCTCODE: its uninstall step is skipped, so the
  // agent, its configuration and its task stay for the new version to replace in place.
  ASSERT_EQ(Run({"msiexec", "/i", "Z:" + old_msi, "/qn", "COLLECTOR_URL=" + collector.url(),
                 "COLLECTOR_TOKEN=" + kToken})
                .exit_code,
            0)
      << Log();
  auto removed_in_upgrade = Run({"msiexec", "/x", "Z:" + old_msi, "/qn",
                                 "UPGRADINGPRODUCTCODE={00000000-0000-0000-0000-000000000001}"});
  EXPECT_EQ(removed_in_upgrade.exit_code, 0) << removed_in_upgrade.err;
  for (const char* file : {"tna.exe", "tnaw.exe", "config.yaml"})
    EXPECT_TRUE(fs::exists(Dir() + "/" + file)) << file;
  EXPECT_FALSE(fs::exists(Dir() + "/tna-setup.exe")) << "the old package's own file stays";
  EXPECT_EQ(LogMessages(Log()).back(), "installation finished");

  // PURGE=1 takes the data folder too.
  ASSERT_EQ(Run({"msiexec", "/i", "Z:" + kGenericMsi, "/qn"}).exit_code, 0) << Log();
  auto purge = Run({"msiexec", "/x", "Z:" + kGenericMsi, "/qn", "PURGE=1"});
  EXPECT_EQ(purge.exit_code, 0) << purge.err;
  EXPECT_FALSE(fs::exists(Dir())) << "the install folder is left";
}

// The winget manifest the release build writes for its MSI, read with a YAML reader of its
// own: the schema's version, an MSI for the user, and the MSI's own digest and product code.
TEST(WingetManifest, DescribesTheBuiltMsi) {
  const std::string dir = kSigned + "/winget";
  YAML::Node version = YAML::LoadFile(dir + "/Tresnel.NetworkAgent.yaml");
  YAML::Node installer = YAML::LoadFile(dir + "/Tresnel.NetworkAgent.installer.yaml");
  YAML::Node locale = YAML::LoadFile(dir + "/Tresnel.NetworkAgent.locale.en-US.yaml");
  for (YAML::Node* m : {&version, &installer, &locale}) {
    EXPECT_EQ((*m)["PackageIdentifier"].as<std::string>(), "Tresnel.NetworkAgent");
    EXPECT_EQ((*m)["PackageVersion"].as<std::string>(), TNA_VERSION);
    const std::string schema = (*m)["ManifestVersion"].as<std::string>();
    EXPECT_TRUE(std::regex_match(schema, std::regex(R"(1\.(6|7|8|9|\d\d)\.\d+)"))) << schema;
  }
  EXPECT_EQ(version["ManifestType"].as<std::string>(), "version");
  EXPECT_EQ(version["DefaultLocale"].as<std::string>(), "en-US");
  EXPECT_EQ(locale["ManifestType"].as<std::string>(), "defaultLocale");
  EXPECT_EQ(locale["PackageName"].as<std::string>(), "Tresnel Network Agent");
  EXPECT_EQ(installer["ManifestType"].as<std::string>(), "installer");
  EXPECT_EQ(installer["InstallerType"].as<std::string>(), "msi");
  EXPECT_EQ(installer["Scope"].as<std::string>(), "user");
  ASSERT_EQ(installer["Installers"].size(), 1u);
  const YAML::Node entry = installer["Installers"][0];
  EXPECT_EQ(entry["Architecture"].as<std::string>(), "x64");
  EXPECT_EQ(entry["InstallerSha256"].as<std::string>(), Sha256Hex(Slurp(kGenericMsi)));
  EXPECT_TRUE(entry["InstallerUrl"].as<std::string>().starts_with("https://"));
  EXPECT_TRUE(entry["InstallerUrl"].as<std::string>().ends_with("/tna-setup-" TNA_VERSION ".msi"));
  auto props = RunProgram({"/usr/bin/msiinfo", "export", kGenericMsi, "Property"}, "/", 60s);
  ASSERT_EQ(props.exit_code, 0) << props.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(props.out, m, std::regex("ProductCode\t(\\{[0-9A-F-]+\\})")));
  EXPECT_EQ(entry["ProductCode"].as<std::string>(), m[1].str());
}

}  // namespace
}  // namespace tna::testing::wine

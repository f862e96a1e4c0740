// The real agent program against a real collector on loopback. The test process runs in a
// network namespace holding only loopback, and so does every program it starts.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "model/payload_encoder.h"
#include "model/payload_decoder.h"
#include "support/files.h"
#include "support/full_listener.h"
#include "support/gtest/test_name.h"
#include "support/http_server.h"
#include "support/netns.h"
#include "support/proxy_lab.h"
#include "support/subprocess.h"
#include "support/syn_counter.h"
#include "support/token.h"
#include "support/wait.h"

namespace tna {
namespace {

namespace fs = std::filesystem;
using tna::testing::HttpServer;
using tna::testing::Program;
using tna::testing::ProgramResult;
using tna::testing::RecordedRequest;
using tna::testing::Reply;
using tna::testing::RunProgram;
using tna::testing::Slurp;
using namespace std::chrono_literals;

using tna::testing::kToken;
const std::regex kLogLine(R"(^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");

class AgentProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    TNA_REQUIRE_ISOLATED_NETWORK();
    dir = tna::testing::FreshTestPath("program");
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  void WriteConfig(
      const std::string& server_url, const std::string& extra = "", int interval = 60,
      const std::string& targets = "  ping:\n    - name: Loopback\n      host: 127.0.0.1\n") {
    std::ofstream(dir / "config.yaml")
        << "agent:\n  id: auto\n  name: Integration\n  interval_seconds: " << interval
        << "\nserver:\n  url: " << server_url << "\n  token: " << kToken << "\ntargets:\n"
        << targets << extra;
  }
  // Waits until standard error holds `text`, for at most `limit`.
  static bool WaitForLog(const Program& p, const std::string& text,
                         std::chrono::seconds limit = 60s) {
    return tna::testing::Eventually([&] { return p.ErrSoFar().find(text) != std::string::npos; },
                                    limit, 50ms);
  }
  ProgramResult Run(std::vector<std::string> args, std::chrono::milliseconds limit = 60s) {
    args.insert(args.begin(), TNA_BINARY);
    return RunProgram(args, dir.string(), limit);
  }
  std::string Down() const {
    return "http://127.0.0.1:" + std::to_string(tna::testing::ClosedPort());
  }
  std::vector<std::string> CacheLines() const {
    std::ifstream in(dir / "data" / "agent-cache.jsonl");
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  // Every line of `err` carries the logger's date-and-time prefix.
  static void ExpectLogLines(const std::string& err) {
    std::istringstream in(err);
    for (std::string line; std::getline(in, line);)
      EXPECT_TRUE(std::regex_search(line, kLogLine)) << line;
  }

  fs::path dir;
};

TEST_F(AgentProgram, HelpPrintsEveryOptionAndExitsZero) {
  for (const char* h : {"-h", "-help", "--help"}) {
    ProgramResult r = Run({h});
    EXPECT_EQ(r.exit_code, 0) << h;
    for (const char* text :
         {"-config string", "path to YAML configuration file (default \"config.yaml\")", "-once",
          "collect and send once, then exit", "-local-dashboard", "run a local realtime dashboard",
          "-dashboard-addr string", "local dashboard listen address (default \"127.0.0.1:9090\")",
          "-send", "send dashboard collections to the configured API"})
      EXPECT_NE(r.err.find(text), std::string::npos) << text << "\n" << r.err;
  }
}

TEST_F(AgentProgram, OptionErrorsExitTwoWithTheSummary) {
  struct Case {
    std::vector<std::string> args;
    std::string first_line;
  };
  const Case cases[] = {
      {{"-nope"}, "flag provided but not defined: -nope"},
      {{"--once=maybe"}, "invalid boolean value \"maybe\" for -once: parse error"},
      {{"-config"}, "flag needs an argument: -config"},
  };
  for (const auto& c : cases) {
    ProgramResult r = Run(c.args);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')), c.first_line);
    EXPECT_NE(r.err.find("path to YAML configuration file"), std::string::npos);
  }
}

TEST_F(AgentProgram, ConfigurationFailuresAreOneFatalLine) {
  struct Case {
    std::string yaml;  // empty: no file at all
    std::vector<std::string> args;
    std::string want;
  };
  const Case cases[] = {
      {"", {"--once"}, "load config: open config.yaml: no such file or directory"},
      {"agent: [\n", {"--once"}, "load config: yaml"},
      {"agent:\n  id: a\n  name: b\n  interval_seconds: 60\n",
       {"--once"},
       "load config: server.url is required"},
      {"agent:\n  id: a\n  name: b\n  interval_seconds: 60\n",
       {"-local-dashboard", "-send"},
       "load config: server.url is required"},
      {"agent:\n  id: a\n  name: b\n  interval_seconds: 60s\n", {}, "load config: yaml"},
      {"agent:\n  id: a\n  name: b\n  interval_seconds: 60\nserver:\n  url: https://c.example\n"
       "  token: t\nproxy: http://u:s3cret@p:0\n",
       {"--once"},
       "load config: proxy port must be between 1 and 65535"},
  };
  for (const auto& c : cases) {
    fs::remove(dir / "config.yaml");
    if (!c.yaml.empty()) std::ofstream(dir / "config.yaml") << c.yaml;
    ProgramResult r = Run(c.args);
    EXPECT_EQ(r.exit_code, 1) << c.want;
    EXPECT_TRUE(std::regex_search(r.err, kLogLine)) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.substr(20, c.want.size()), c.want) << r.err;
    EXPECT_EQ(r.err.find("s3cret"), std::string::npos) << r.err;
  }
}

// The collector sits behind a proxy (support/proxy_lab.h) that is down or asks for
// credentials: the program keeps the payload, and its log names the proxy, never a password.
TEST_F(AgentProgram, FailingProxyQueuesThePayloadAndNamesTheProxy) {
  TNA_REQUIRE_PROXY_LAB();
  tna::testing::ProxyLab& lab = tna::testing::ProxyLab::Get();
  const std::string collector = std::string("https://") + lab.kTargetAddress + ":4443";
  const struct {
    std::string proxy, error;
  } cases[] = {
      {"http://u:pw-s3cret@10.201.0.2:3130", "proxy http://10.201.0.2:3130: Failed to connect"},
      {lab.AuthProxy(), "proxy " + lab.AuthProxy() + " requires authentication (status 407)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.proxy);
    fs::remove_all(dir / "data");
    WriteConfig(collector, "proxy: " + c.proxy + "\n");
    ProgramResult r = Run({"--once"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("server offline; payload queued, queue_depth=1, error=Post \"" +
                         collector + "/api/v1/agent/metrics\": " + c.error),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("s3cret"), std::string::npos) << r.err;
    EXPECT_EQ(CacheLines().size(), 1u);
  }
}

TEST_F(AgentProgram, OnceDeliversOnePayloadWithTheToken) {
  HttpServer collector;
  WriteConfig(collector.url() + "/");
  ProgramResult r = Run({"--once"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  auto got = collector.requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].target, "/api/v1/agent/metrics");
  EXPECT_EQ(got[0].Header("Authorization"), "Bearer " + kToken);
  EXPECT_EQ(got[0].Header("Content-Type"), "application/json");
  auto p = model::DecodePayload(got[0].body);
  ASSERT_TRUE(p) << p.error().text();
  std::string id = Slurp(dir / "data" / "agent-id");
  EXPECT_EQ(p->AgentID, id);
  EXPECT_EQ(p->AgentName, "Integration");
  EXPECT_EQ(p->OS, "linux");
  ASSERT_EQ(p->Results->size(), 1u);
  EXPECT_EQ((*p->Results)[0].Type, "ping");
  EXPECT_TRUE((*p->Results)[0].Success) << (*p->Results)[0].Error;
  EXPECT_EQ(*model::EncodePayload(*p), got[0].body);  // the one JSON form
  // The program's own heap: live within everything made, all within what the system gave.
  const model::MemoryMetrics& m = p->System.Memory;
  EXPECT_GT(m.AllocBytes, 0u);
  EXPECT_LE(m.AllocBytes, m.TotalAllocBytes);
  EXPECT_LE(m.AllocBytes, m.SysBytes);
}

TEST_F(AgentProgram, UnreachableCollectorQueuesAndBacklogGoesFirstLater) {
  WriteConfig(Down());
  ProgramResult r = Run({"--once"});
  EXPECT_EQ(r.exit_code, 0);
  ExpectLogLines(r.err);
  EXPECT_NE(r.err.find("server offline; payload queued, queue_depth=1, error=Post \""),
            std::string::npos)
      << r.err;
  ASSERT_EQ(CacheLines().size(), 1u);
  struct stat st {};
  ASSERT_EQ(stat((dir / "data" / "agent-cache.jsonl").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  HttpServer collector;
  WriteConfig(collector.url());
  r = Run({"-once"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  auto got = collector.requests();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_LT(model::DecodePayload(got[0].body)->Timestamp,
            model::DecodePayload(got[1].body)->Timestamp);
  EXPECT_FALSE(fs::exists(dir / "data" / "agent-cache.jsonl"));
}

TEST_F(AgentProgram, CollectorErrorsQueueThePayload) {
  for (int status : {401, 500, 503}) {
    fs::remove_all(dir / "data");
    HttpServer collector([&](const RecordedRequest&) { return Reply{.status = status}; });
    WriteConfig(collector.url());
    ProgramResult r = Run({"--once"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.err.find("error=api returned status " + std::to_string(status)), std::string::npos)
        << r.err;
    EXPECT_EQ(CacheLines().size(), 1u);
  }
}

TEST_F(AgentProgram, DamagedCacheKeepsItsGoodRecords) {
  WriteConfig(Down());
  ASSERT_EQ(Run({"--once"}).exit_code, 0);
  ASSERT_EQ(Run({"--once"}).exit_code, 0);
  auto lines = CacheLines();
  ASSERT_EQ(lines.size(), 2u);
  std::ofstream(dir / "data" / "agent-cache.jsonl", std::ios::binary | std::ios::trunc)
      << lines[0] << "\r\n\n{garbage\n\r\n"
      << lines[1];  // the last line has no line feed

  HttpServer collector;
  WriteConfig(collector.url());
  ProgramResult r = Run({"--once"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  auto got = collector.requests();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].body, lines[0]);
  EXPECT_EQ(got[1].body, lines[1]);
}

// A line far longer than the old 64 KiB limit that is not a record is skipped like any damaged
// line: the backlog behind it still goes out, and the rewrite drops it.
TEST_F(AgentProgram, LongDamagedCacheLineDoesNotBlockTheBacklog) {
  WriteConfig(Down());
  ASSERT_EQ(Run({"--once"}).exit_code, 0);
  auto lines = CacheLines();
  ASSERT_EQ(lines.size(), 1u);
  std::ofstream(dir / "data" / "agent-cache.jsonl", std::ios::binary | std::ios::trunc)
      << std::string(70000, 'x') << "\n"
      << lines[0] << "\n";

  HttpServer collector;
  WriteConfig(collector.url());
  ProgramResult r = Run({"--once"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  auto got = collector.requests();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].body, lines[0]);
  EXPECT_FALSE(fs::exists(dir / "data" / "agent-cache.jsonl"));
}

// A record longer than 64 KiB (600 DNS targets) is queued, counted, and delivered once the
// collector is back.
TEST_F(AgentProgram, LongRecordIsQueuedCountedAndDeliveredLater) {
  std::string targets = "  dns:\n";
  for (int i = 0; i < 600; ++i)
    targets += "    - name: Resolver check " + std::to_string(i) +
               ", branch office uplink\n      host: 127.0.0.1\n";
  WriteConfig(Down(), "", 60, targets);
  for (int depth : {1, 2}) {
    ProgramResult r = Run({"--once"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("server offline; payload queued, queue_depth=" + std::to_string(depth) +
                         ", error=Post \""),
              std::string::npos)
        << r.err;
  }
  auto lines = CacheLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_GT(lines[0].size(), 65'536u);  // beyond the line limit this cache once had

  HttpServer collector;
  WriteConfig(collector.url(), "", 60, targets);
  ProgramResult r = Run({"--once"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  auto got = collector.requests();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].body, lines[0]);
  EXPECT_EQ(got[1].body, lines[1]);
  EXPECT_EQ(model::DecodePayload(got[2].body)->Results->size(), 600u);
  EXPECT_FALSE(fs::exists(dir / "data" / "agent-cache.jsonl"));
}

// A collector whose packets are dropped (its listen queue is full, so connects hang): every
// cycle makes one connection attempt and waits at most one send limit, whatever the backlog,
// so the loop keeps collecting; a stop during the wait ends the run; and once the collector
// is back everything arrives, oldest first.
TEST_F(AgentProgram, CollectorThatDropsPacketsCostsOneAttemptPerCycle) {
  tna::testing::FullListener silent;
  ASSERT_EQ(silent.problem(), "");
  tna::testing::SynCounter syns(silent.port());
  ASSERT_EQ(syns.problem(), "");

  // A backlog of eight records from earlier cycles.
  WriteConfig(Down(), "", 60, "");
  ASSERT_EQ(Run({"--once"}).exit_code, 0);
  auto one = CacheLines();
  ASSERT_EQ(one.size(), 1u);
  std::string backlog;
  for (int i = 0; i < 8; ++i) {
    auto p = model::DecodePayload(one[0]);
    ASSERT_TRUE(p);
    p->AgentName = "backlog " + std::to_string(i);
    backlog += *model::EncodePayload(*p) + "\n";
  }
  std::ofstream(dir / "data" / "agent-cache.jsonl", std::ios::binary | std::ios::trunc) << backlog;

  WriteConfig(silent.url(), "", 1, "");
  Program p({TNA_BINARY}, dir.string());
  // Two whole cycles, then a stop while the third waits.
  ASSERT_TRUE(WaitForLog(p, "queue_depth=10,")) << p.ErrSoFar();
  tna::testing::Eventually([&] { return syns.attempts() >= 3; }, 30s, 50ms);
  EXPECT_EQ(syns.attempts(), 3u);
  p.Signal(SIGTERM);
  ProgramResult r = p.Wait(30s);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  ExpectLogLines(r.err);
  for (const char* depth : {"queue_depth=9,", "queue_depth=10,", "queue_depth=11,"})
    EXPECT_NE(r.err.find(depth), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("collection failed"), std::string::npos) << r.err;
  EXPECT_EQ(syns.attempts(), 3u);
  auto cached = CacheLines();
  ASSERT_EQ(cached.size(), 11u);
  std::string first_eight;
  for (size_t i = 0; i < 8; ++i) first_eight += cached[i] + "\n";
  EXPECT_EQ(first_eight, backlog);

  HttpServer collector;
  WriteConfig(collector.url(), "", 60, "");
  r = Run({"--once"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  auto got = collector.requests();
  ASSERT_EQ(got.size(), 12u);
  for (size_t i = 0; i < cached.size(); ++i) EXPECT_EQ(got[i].body, cached[i]) << i;
  EXPECT_FALSE(fs::exists(dir / "data" / "agent-cache.jsonl"));
}

TEST_F(AgentProgram, LoopStopsOnSignalsWithStatusZero) {
  for (int sig : {SIGTERM, SIGINT}) {
    HttpServer collector;
    WriteConfig(collector.url(), "", 3600);
    Program p({TNA_BINARY, "--config", "config.yaml"}, dir.string());
    tna::testing::Eventually([&] { return !collector.requests().empty(); }, 30s, 10ms);
    ASSERT_EQ(collector.requests().size(), 1u);
    p.Signal(sig);
    ProgramResult r = p.Wait(30s);
    EXPECT_EQ(r.exit_code, 0) << sig << r.err;
    EXPECT_EQ(collector.requests().size(), 1u);  // no final collection
  }
}

TEST_F(AgentProgram, LoopCachesWhileTheCollectorIsDown) {
  WriteConfig(Down(), "", 1);
  Program p({TNA_BINARY}, dir.string());
  tna::testing::Eventually([&] { return p.ErrSoFar().find("queue_depth=3") != std::string::npos; },
                           30s, 10ms);
  p.Signal(SIGTERM);
  ProgramResult r = p.Wait(30s);
  EXPECT_EQ(r.exit_code, 0);
  for (const char* depth : {"queue_depth=1,", "queue_depth=2,", "queue_depth=3,"})
    EXPECT_NE(r.err.find(depth), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("collection failed"), std::string::npos);
  ExpectLogLines(r.err);
}

TEST_F(AgentProgram, IdentifierOfTheWorkedExample) {
  // Host "Lab PC" with two adapters, in namespaces of its own.
  std::ofstream(dir / "config.yaml") << "agent:\n  id: auto\n  name: Lab\n  interval_seconds: 60\n"
                                        "server:\n  url: http://127.0.0.1:9\n  token: "
                                     << kToken << "\n";
  std::string script =
      "ip link set lo up && "
      "ip link add eth0 address 0a:00:27:00:00:07 type veth peer name eth1 address "
      "00:11:22:33:44:55 && "
      "printf 'Lab PC' > /proc/sys/kernel/hostname && exec \"$0\" --once";
  ProgramResult r =
      RunProgram({"/usr/bin/unshare", "--uts", "--net", "/bin/sh", "-c", script, TNA_BINARY},
                 dir.string(), 60s);
  if (r.exit_code != 0 && r.err.find("unshare") != std::string::npos)
    GTEST_SKIP() << "namespaces refused here: " << r.err;
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(Slurp(dir / "data" / "agent-id"), "lab-pc-a638f1c0");
  auto lines = CacheLines();
  ASSERT_EQ(lines.size(), 1u);
  auto p = model::DecodePayload(lines[0]);
  EXPECT_EQ(p->AgentID, "lab-pc-a638f1c0");
  EXPECT_EQ(p->Hostname, "Lab PC");
}

}  // namespace
}  // namespace tna

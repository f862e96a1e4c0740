#include "collector/ping.h"

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "collector/probes.h"
#include "support/netns.h"

namespace tna::collector {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Captured from iputils ping 20221126 on this machine, in a loopback-only namespace.
constexpr const char* kIputilsOK =
    "PING 127.0.0.1 (127.0.0.1) 56(84) bytes of data.\n"
    "64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=0.101 ms\n"
    "64 bytes from 127.0.0.1: icmp_seq=2 ttl=64 time=0.053 ms\n"
    "64 bytes from 127.0.0.1: icmp_seq=3 ttl=64 time=0.059 ms\n"
    "64 bytes from 127.0.0.1: icmp_seq=4 ttl=64 time=0.058 ms\n"
    "\n"
    "--- 127.0.0.1 ping statistics ---\n"
    "4 packets transmitted, 4 received, 0% packet loss, time 3080ms\n"
    "rtt min/avg/max/mdev = 0.053/0.067/0.101/0.019 ms\n";
constexpr const char* kIputilsAllLost =
    "PING 127.0.0.1 (127.0.0.1) 56(84) bytes of data.\n"
    "\n"
    "--- 127.0.0.1 ping statistics ---\n"
    "4 packets transmitted, 0 received, 100% packet loss, time 3072ms\n"
    "\n";
constexpr const char* kIputilsUnknownHost =
    "ping: nosuchhost.invalid: Temporary failure in name resolution\n";

constexpr const char* kWindowsExample =
    "\r\nPinging 10.0.0.1 with 32 bytes of data:\r\n"
    "Reply from 10.0.0.1: bytes=32 time=11ms TTL=64\r\n"
    "Request timed out.\r\n"
    "Reply from 10.0.0.1: bytes=32 time=19ms TTL=64\r\n"
    "Reply from 10.0.0.1: bytes=32 time=14ms TTL=64\r\n"
    "\r\nPing statistics for 10.0.0.1:\r\n"
    "    Packets: Sent = 4, Received = 3, Lost = 1 (25% loss),\r\n"
    "Approximate round trip times in milli-seconds:\r\n"
    "    Minimum = 11ms, Maximum = 19ms, Average = 14ms\r\n";

struct ParseCase {
  const char* name;
  bool windows;
  std::string output;
  double loss, min, avg, max, jitter;
};

TEST(ParsePingOutput, SummaryLines) {
  const ParseCase cases[] = {
      {"windows example", true, kWindowsExample, 25, 11, 14, 19, 0},
      {"windows none lost", true,
       "Packets: Sent = 4, Received = 4, Lost = 0 (0% loss),\nMinimum = 0ms, Maximum = 1ms, "
       "Average = 0ms\n",
       0, 0, 0, 1, 0},
      {"windows all lost, no round-trip line", true,
       "Packets: Sent = 4, Received = 0, Lost = 4 (100% loss),\n", 100, 0, 0, 0, 0},
      {"windows nothing sent", true, "Packets: Sent = 0, Received = 0, Lost = 0 (0% loss),\n", 100,
       0, 0, 0, 0},
      {"windows more received than sent", true,
       "Packets: Sent = 2, Received = 3, Lost = 0 (0% loss),\n", -50, 0, 0, 0, 0},
      {"windows first summary counts", true,
       "Packets: Sent = 4, Received = 4, Lost = 0\nMinimum = 1ms, Maximum = 3ms, Average = 2ms\n"
       "Packets: Sent = 4, Received = 0, Lost = 4\nMinimum = 7ms, Maximum = 9ms, Average = 8ms\n",
       0, 1, 2, 3, 0},
      {"windows in another language", true,
       "    Pacotes: Enviados = 4, Recebidos = 4, Perdidos = 0 (0% de perda),\r\n"
       "    M\xc3\xadnimo = 1ms, M\xc3\xa1ximo = 2ms, M\xc3\xa9"
       "dia = 1ms\r\n",
       100, 0, 0, 0, 0},
      {"windows parser on iputils output", true, kIputilsOK, 100, 0, 0, 0, 0},
      {"iputils all answered", false, kIputilsOK, 0, 0.053, 0.067, 0.101, 0.019},
      {"iputils all lost", false, kIputilsAllLost, 100, 0, 0, 0, 0},
      {"iputils unknown host", false, kIputilsUnknownHost, 100, 0, 0, 0, 0},
      {"iputils with errors", false,
       "4 packets transmitted, 2 received, +2 errors, 50% packet loss, time 3004ms\n", 50, 0, 0, 0,
       0},
      {"other unix wording", false,
       "4 packets transmitted, 3 packets received, 25.0% packet loss\n"
       "round-trip min/avg/max/stddev = 1.5/2.25/3.75/0.5 ms\n",
       25, 1.5, 2.25, 3.75, 0.5},
      {"unix nothing sent", false, "0 packets transmitted, 0 received\n", 100, 0, 0, 0, 0},
      {"unix first summary counts", false,
       "4 packets transmitted, 1 received\nrtt min/avg/max/mdev = 1/2/3/4 ms\n"
       "4 packets transmitted, 4 received\nrtt min/avg/max/mdev = 5/6/7/8 ms\n",
       75, 1, 2, 3, 4},
      {"unix parser on windows output", false, kWindowsExample, 100, 0, 0, 0, 0},
      // A host of 30,000 digits echoed in ping's error once overflowed the stack of the search.
      {"unix long run of digits", false,
       "ping: " + std::string(200000, '1') + ": Name or service not known\n", 100, 0, 0, 0, 0},
      {"windows long run of digits", true,
       "Ping request could not find host " + std::string(200000, '1') + ".\r\n", 100, 0, 0, 0, 0},
      {"summary after an over-long line", false,
       std::string(2000, '7') +
           "\n4 packets transmitted, 2 received\nrtt min/avg/max/mdev = 1/2/3/4 ms\n",
       50, 1, 2, 3, 4},
      // Numbers beyond a double read as 0: the payload cannot carry infinities.
      {"unix number too large", false,
       "4 packets transmitted, 4 received\nrtt min/avg/max/mdev = 1/2/" + std::string(400, '9') +
           "/4 ms\n",
       0, 1, 2, 0, 4},
      {"windows count too large", true,
       "Packets: Sent = " + std::string(400, '9') + ", Received = 4, Lost = 0\n", 100, 0, 0, 0, 0},
      // Found by fuzzing: a count that fits a double still made the loss overflow to -infinity.
      {"windows received count overflowing the loss", true,
       "Packets: Sent = 4, Received = " + std::string(308, '9') + ", Lost = 0\n", 100, 0, 0, 0, 0},
      {"unix received count overflowing the loss", false,
       "4 packets transmitted, " + std::string(308, '9') + " received\n", 100, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    model::Result want;
    want.PacketLoss = c.loss;
    want.MinLatencyMS = c.min;
    want.LatencyMS = c.avg;
    want.MaxLatencyMS = c.max;
    want.JitterMS = c.jitter;
    // Every other field stays at its zero value.
    EXPECT_EQ(parsePingOutput(c.output, c.windows), want);
  }
}

TEST(ParsePingOutput, BuiltSystemPicksItsParser) {
  EXPECT_EQ(parsePingOutput(kIputilsOK).PacketLoss, kWindowsPing ? 100 : 0);
  EXPECT_EQ(parsePingOutput(kWindowsExample).PacketLoss, kWindowsPing ? 25 : 100);
}

TEST(PingArgs, WindowsForm) {
  EXPECT_EQ(pingArgs("example.net", true),
            (std::vector<std::string>{"-n", "4", "-w", "2000", "example.net"}));
}

// A `ping` of the test's own, first on PATH: it appends its arguments to a log and prints
// what the test put beside it for the host it was given.
class FakePingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tna-ping-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    log_ = dir_ + "/calls";
    const char* old = std::getenv("PATH");
    old_path_ = old ? old : "";
    setenv("PATH", (dir_ + ":" + old_path_).c_str(), 1);
    std::ofstream(dir_ + "/ping") << "#!/bin/sh\n"
                                  << "echo \"$*\" >> '" << log_ << "'\n"
                                  << "for host; do :; done\n"
                                  << "d='" << dir_ << "'\n"
                                  << "[ -f \"$d/$host.hang\" ] && exec sleep 60\n"
                                  << "cat \"$d/$host.out\"; cat \"$d/$host.err\" >&2\n"
                                  << "exit $(cat \"$d/$host.rc\")\n";
    fs::permissions(dir_ + "/ping", fs::perms::owner_all);
  }
  void TearDown() override {
    setenv("PATH", old_path_.c_str(), 1);
    fs::remove_all(dir_);
  }

  void Answer(const std::string& host, const std::string& out, const std::string& err, int rc) {
    std::ofstream(dir_ + "/" + host + ".out") << out;
    std::ofstream(dir_ + "/" + host + ".err") << err;
    std::ofstream(dir_ + "/" + host + ".rc") << rc;
  }
  void Hang(const std::string& host) { std::ofstream(dir_ + "/" + host + ".hang"); }

  std::string Calls() const {
    std::ifstream in(log_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string dir_, log_, old_path_;
};

TEST_F(FakePingTest, RecordFromRunAndOutput) {
  Answer("ok", kIputilsOK, "", 0);
  Answer("partial", "4 packets transmitted, 3 received, 25% packet loss\n", "", 1);
  Answer("lost", kIputilsAllLost, "", 1);
  Answer("unknown", "", kIputilsUnknownHost, 2);
  Answer("on-stderr", "", kIputilsOK, 0);
  Answer("unreadable", "PING ok\nsomething else entirely\n", "", 0);
  struct Case {
    const char* host;
    bool success;
    const char* error;
    double loss;
    double avg;
  } cases[] = {
      {"ok", true, "", 0, 0.067},
      {"partial", false, "exit status 1", 25, 0},
      {"lost", false, "exit status 1", 100, 0},
      {"unknown", false, "exit status 2", 100, 0},
      {"on-stderr", true, "", 0, 0.067},  // both streams are read
      {"unreadable", false, "", 100, 0},  // no summary: a failure though the command did not fail
  };
  std::vector<config::PingTarget> targets;
  for (const auto& c : cases) targets.push_back({std::string("name-") + c.host, c.host});

  auto results = Ping(base::Context::Background(), targets);

  ASSERT_EQ(results.size(), std::size(cases));
  for (size_t i = 0; i < results.size(); ++i) {
    const auto& r = results[i];
    const auto& c = cases[i];
    SCOPED_TRACE(c.host);
    EXPECT_EQ(r.Type, "ping");
    EXPECT_EQ(r.Name, std::string("name-") + c.host);
    EXPECT_EQ(r.Target, c.host);
    EXPECT_EQ(r.Success, c.success);
    EXPECT_EQ(r.Error, c.error);
    EXPECT_EQ(r.PacketLoss, c.loss);
    EXPECT_EQ(r.LatencyMS, c.avg);
    EXPECT_GT(r.CollectionElapsed, 0);
  }
}

TEST_F(FakePingTest, HostThatLooksLikeAnOptionIsNeverRun) {
  Answer("10.0.0.1", kIputilsOK, "", 0);
  auto results = Ping(base::Context::Background(), {{"bad", "-f"}, {"good", "10.0.0.1"}});

  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].Type, "ping");
  EXPECT_EQ(results[0].Name, "bad");
  EXPECT_EQ(results[0].Target, "-f");
  EXPECT_FALSE(results[0].Success);
  EXPECT_EQ(results[0].PacketLoss, 100);
  EXPECT_EQ(results[0].Error, R"(invalid ping host "-f": must not begin with "-")");
  EXPECT_TRUE(results[1].Success);
  // Only the good host ran, each argument passed as its own.
  EXPECT_EQ(Calls(), "-q -n -c 4 -W 2 10.0.0.1\n");
}

TEST_F(FakePingTest, EmptyListRunsNothing) {
  EXPECT_TRUE(Ping(base::Context::Background(), {}).empty());
  EXPECT_FALSE(fs::exists(log_));
}

TEST_F(FakePingTest, EndedContextRunsNothing) {
  auto ctx = base::Context::Background().WithCancel();
  ctx.Cancel();
  auto results = Ping(ctx, {{"a", "ok"}});
  ASSERT_EQ(results.size(), 1u);
  EXPECT_FALSE(results[0].Success);
  EXPECT_EQ(results[0].Error, "context canceled");
  EXPECT_EQ(results[0].PacketLoss, 100);
  EXPECT_FALSE(fs::exists(log_));
}

TEST_F(FakePingTest, CancelDuringRunKillsPing) {
  Hang("slow");
  auto ctx = base::Context::Background().WithCancel();
  std::thread canceller([&] {
    while (!fs::exists(log_)) std::this_thread::sleep_for(5ms);
    ctx.Cancel();
  });
  auto results = Ping(ctx, {{"a", "slow"}});
  canceller.join();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_FALSE(results[0].Success);
  EXPECT_EQ(results[0].Error, "signal: killed");
  EXPECT_EQ(results[0].PacketLoss, 100);
  EXPECT_GT(results[0].CollectionElapsed, 0);
}

TEST_F(FakePingTest, EachTargetIsBoundedEvenWithoutACallerDeadline) {
  Hang("slow");
  Answer("ok", kIputilsOK, "", 0);
  auto results = Ping(base::Context::Background(), {{"a", "slow"}, {"b", "ok"}});
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].Error, "signal: killed");
  EXPECT_TRUE(results[1].Success);
}

// The system's own ping; the namespace keeps every packet and lookup on this machine.
TEST(SystemPing, LoopbackAnswersAndUnknownHostFails) {
  TNA_REQUIRE_ISOLATED_NETWORK();
  auto results =
      Ping(base::Context::Background(), {{"lo", "127.0.0.1"}, {"nx", "nosuchhost.invalid"}});
  ASSERT_EQ(results.size(), 2u);

  const auto& lo = results[0];
  EXPECT_EQ(lo.Name, "lo");
  EXPECT_TRUE(lo.Success) << lo.Error;
  EXPECT_EQ(lo.Error, "");
  EXPECT_EQ(lo.PacketLoss, 0);
  EXPECT_GT(lo.MinLatencyMS, 0);
  EXPECT_LE(lo.MinLatencyMS, lo.LatencyMS);
  EXPECT_LE(lo.LatencyMS, lo.MaxLatencyMS);
  EXPECT_GE(lo.JitterMS, 0);
  EXPECT_GT(lo.CollectionElapsed, 0);

  const auto& nx = results[1];
  EXPECT_EQ(nx.Target, "nosuchhost.invalid");
  EXPECT_FALSE(nx.Success);
  EXPECT_EQ(nx.Error, "exit status 2");
  EXPECT_EQ(nx.PacketLoss, 100);
  EXPECT_EQ(nx.LatencyMS, 0);
  EXPECT_GT(nx.CollectionElapsed, 0);
}

}  // namespace
}  // namespace tna::collector

namespace tna::collector {
namespace {

TEST(CheckPingHost, RefusesWhatPingWouldReadAsAnOption) {
  struct Case {
    std::string host;
    bool windows;
    std::string want;  // "" when the host is accepted
  };
  const Case cases[] = {
      {"-f", false, R"(invalid ping host "-f": must not begin with "-")"},
      {"-f", true, R"(invalid ping host "-f": must not begin with "-")"},
      {"/t", true, R"(invalid ping host "/t": must not begin with "/")"},
      {"/t", false, ""},  // iputils reads no "/" options
      {"1.1.1.1", true, ""},
      {"host-name", false, ""},
      {"", false, ""},
  };
  for (const auto& c : cases) {
    base::Error err = CheckPingHost(c.host, c.windows);
    EXPECT_EQ(err ? err.text() : "", c.want) << c.host << " windows=" << c.windows;
  }
}

}  // namespace
}  // namespace tna::collector

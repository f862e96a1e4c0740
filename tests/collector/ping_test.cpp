#include "collector/ping.h"

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "collector/probes.h"
#include "support/files.h"
#include "support/netns.h"
#include "windows_ping_outputs.h"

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

// The record holds these figures, jitter to within rounding, and every other field its zero
// value.
void ExpectFigures(model::Result got, double loss, double min, double avg, double max,
                   double jitter) {
  EXPECT_EQ(got.PacketLoss, loss);
  EXPECT_EQ(got.MinLatencyMS, min);
  EXPECT_EQ(got.LatencyMS, avg);
  EXPECT_EQ(got.MaxLatencyMS, max);
  EXPECT_NEAR(got.JitterMS, jitter, 1e-9);
  got.JitterMS = jitter;
  model::Result want;
  want.PacketLoss = loss;
  want.MinLatencyMS = min;
  want.LatencyMS = avg;
  want.MaxLatencyMS = max;
  want.JitterMS = jitter;
  EXPECT_EQ(got, want);
}

TEST(ParsePingOutput, SummaryLines) {
  const ParseCase cases[] = {
      // Jitter from the replies' 11, 19 and 14 ms.
      {"windows example", true, kWindowsExample, 25, 11, 14, 19, 3.2998316455372216},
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
      // Read by shape: once loss 100 and no latency, which the dashboard showed as an outage.
      {"windows in another language", true,
       "    Pacotes: Enviados = 4, Recebidos = 4, Perdidos = 0 (0% de perda),\r\n"
       "    M\xc3\xadnimo = 1ms, M\xc3\xa1ximo = 2ms, M\xc3\xa9"
       "dia = 1ms\r\n",
       0, 1, 1, 2, 0},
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
    ExpectFigures(parsePingOutput(c.output, c.windows), c.loss, c.min, c.avg, c.max, c.jitter);
  }
}

// ping.exe in other display languages and code pages, and its error answers, which it counts
// as received.
TEST(ParsePingOutput, WindowsOutputReadByShape) {
  using namespace testing;
  const ParseCase cases[] = {
      {"portuguese, wrapped loss, a reply under 1 ms", true, std::string(kPortugueseCP850), 25, 0,
       9, 15, 6.847546194724712},
      {"german, wrapped summary", true, std::string(kGermanCP850), 0, 13, 13, 14, 0.5},
      {"french, blank before the unit", true, std::string(kFrenchCP850), 50, 14, 15, 16, 1},
      {"russian, cp866 units", true, std::string(kRussianCP866), 0, 20, 21, 22, 0.7071067811865476},
      {"chinese, cp936", true, std::string(kChineseCP936), 25, 13, 14, 15, 0.816496580927726},
      {"japanese, cp932", true, std::string(kJapaneseCP932), 0, 12, 13, 14, 1},
      // "<1ms" is 0 in the jitter, as in ping.exe's own minimum and average.
      {"korean, cp949", true, std::string(kKoreanCP949), 0, 0, 0, 2, 0.82915619758885},
      {"ipv6 replies carry no ttl", true, std::string(kEnglishLoopbackIPv6), 0, 0, 0, 1,
       0.4330127018922193},
      {"portuguese, every request timed out", true, std::string(kPortugueseAllLostCP850), 100, 0, 0,
       0, 0},
      // Error answers are no replies: the loss counts them as lost, and the round trips
      // are the replies' own (ping.exe's summary mixes the answers in as 0ms).
      {"english, host unreachable", true, std::string(kEnglishUnreachable), 100, 0, 0, 0, 0},
      {"english, ttl expired among replies", true, std::string(kEnglishTTLExpired), 50, 14, 15, 16,
       1},
      {"ipv6, unreachable among replies", true, std::string(kEnglishIPv6), 50, 14, 15, 16, 1},
      {"portuguese, unreachable and ttl expired", true, std::string(kPortugueseErrorsCP850), 100, 0,
       0, 0, 0},
      {"chinese, unreachable after a full-width colon", true, std::string(kChineseUnreachableCP936),
       25, 30, 31, 33, 1.4142135623730951},
      // More error answers than the summary's count leave no reply, never a negative count.
      {"more error answers than received", true,
       "Reply from 10.0.0.1: TTL expired in transit.\r\n"
       "Reply from 10.0.0.1: TTL expired in transit.\r\n"
       "    Packets: Sent = 4, Received = 1, Lost = 3 (75% loss),\r\n",
       100, 0, 0, 0, 0},
      // Lines that name an address and end at a colon are headers, not answers.
      {"headers naming addresses", true,
       "Pinging ::1 with 32 bytes of data:\r\nPing statistics for 10.0.0.1:\r\n"
       "    Packets: Sent = 4, Received = 4, Lost = 0 (0% loss),\r\n",
       0, 0, 0, 0, 0},
      // The replies of a later run, after the first summary, are not this run's.
      {"replies after the summary", true,
       "Reply from 10.0.0.1: bytes=32 time=10ms TTL=64\r\n"
       "    Packets: Sent = 1, Received = 1, Lost = 0 (0% loss),\r\n"
       "    Minimum = 10ms, Maximum = 10ms, Average = 10ms\r\n"
       "Reply from 10.0.0.1: Destination host unreachable.\r\n"
       "Reply from 10.0.0.1: bytes=32 time=90ms TTL=64\r\n",
       0, 10, 10, 10, 0},
      // Without its packet summary a run's error answers change nothing.
      {"error answers without a summary", true,
       "Reply from 10.0.0.1: Destination host unreachable.\r\n"
       "    Minimum = 1ms, Maximum = 3ms, Average = 2ms\r\n",
       100, 1, 2, 3, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ExpectFigures(parsePingOutput(c.output, c.windows), c.loss, c.min, c.avg, c.max, c.jitter);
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
    log_ = dir_ + "/calls";
    const char* old = std::getenv("PATH");
    old_path_ = old ? old : "";
    setenv("PATH", (dir_ + ":" + old_path_).c_str(), 1);
    std::ofstream(dir_ + "/ping") << "#!/bin/sh\n"
                                  << "echo \"$*\" >> '" << log_ << "'\n"
                                  << "for host; do :; done\n"
                                  << "d='" << dir_ << "'\n"
                                  << "[ -f \"$d/$host.hang\" ] && exec sleep 60\n"
                                  // A translated ping, outside the C locale.
                                  << "[ \"$LC_ALL\" != C ] && [ -f \"$d/$host.translated\" ] && "
                                     "exec cat \"$d/$host.translated\"\n"
                                  << "cat \"$d/$host.out\"; cat \"$d/$host.err\" >&2\n"
                                  << "exit $(cat \"$d/$host.rc\")\n";
    fs::permissions(dir_ + "/ping", fs::perms::owner_all);
  }
  void TearDown() override { setenv("PATH", old_path_.c_str(), 1); }

  void Answer(const std::string& host, const std::string& out, const std::string& err, int rc) {
    std::ofstream(dir_ + "/" + host + ".out") << out;
    std::ofstream(dir_ + "/" + host + ".err") << err;
    std::ofstream(dir_ + "/" + host + ".rc") << rc;
  }
  void Hang(const std::string& host) { std::ofstream(dir_ + "/" + host + ".hang"); }

  std::string Calls() const { return tna::testing::Slurp(log_); }

  tna::testing::ScratchDir scratch_{"tna-ping"};
  const std::string dir_ = scratch_.path().string();
  std::string log_, old_path_;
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

TEST_F(FakePingTest, PingRunsInTheCLocale) {
  Answer("ok", kIputilsOK, "", 0);
  std::ofstream(dir_ + "/ok.translated") << "4 Pakete \xc3\xbc"
                                            "bertragen, 4 empfangen, 0% Paketverlust, Zeit 3080ms\n"
                                         << "rtt min/avg/max/mdev = 0,053/0,067/0,101/0,019 ms\n";
  const char* old = std::getenv("LC_ALL");
  const std::string saved = old ? old : "";
  setenv("LC_ALL", "de_DE.UTF-8", 1);
  auto results = Ping(base::Context::Background(), {{"a", "ok"}});
  if (old) {
    setenv("LC_ALL", saved.c_str(), 1);
  } else {
    unsetenv("LC_ALL");
  }
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].Success) << results[0].Error;
  EXPECT_EQ(results[0].PacketLoss, 0);
  EXPECT_EQ(results[0].LatencyMS, 0.067);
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

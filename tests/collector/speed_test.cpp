/*
 * Checks the download probe from its arithmetic up to whole runs of Speed. The helper tests need
 * no network; the others share a fixture that insists on an isolated one, set up a local server or
 * listener that behaves as the test needs, and compare the results Speed returns. Figures that
 * depend on the clock are bounded or copied from the result, while bytes, status and error text
 * are fixed in advance. Latency belongs beside a successful download and must be zero on a failed
 * one. Where a test cancels, it does so from a second thread, because Speed blocks its caller.
 */
#include "collector/speed.h"

#include <gtest/gtest.h>

#include <chrono>

#include "collector/probes.h"
#include "support/full_listener.h"
#include "support/http_server.h"
#include "support/netns.h"
#include "support/syn_counter.h"

namespace tna::collector {
namespace {

using base::Context;
using testing::HttpServer;
using testing::RecordedRequest;
using testing::Reply;
using namespace std::chrono_literals;

TEST(SpeedHelpers, ThroughputInDecimalMegabits) {
  struct Case {
    int64_t bytes;
    std::chrono::nanoseconds elapsed;
    double want;
  };
  const Case cases[] = {
      {10'485'760, 4s, 20.97152},
      {1'000'000, 1s, 8},
      {1'000'000, 1'000'000'001ns, 8 / 1.000000001},  // the odd nanosecond still counts
      {125'000, 500ms, 2},
      {0, 1s, 0},
      {-5, 1s, 0},
      {1000, 0ns, 0},
      {1000, -1ns, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.bytes) + " bytes in " + std::to_string(c.elapsed.count()) +
                 " ns");
    EXPECT_DOUBLE_EQ(throughputMbps(c.bytes, c.elapsed), c.want);
  }
}

TEST(SpeedHelpers, KindAndStatus) {
  // An empty kind counts as internet; the tests below that leave the kind empty expect that word
  // in the result.
  EXPECT_EQ(speedKind(""), "internet");
  EXPECT_EQ(speedKind("internal"), "internal");
  EXPECT_EQ(speedKind("internet"), "internet");

  net::HttpResult none;
  none.status = 302;  // left over without an answer: ignored
  EXPECT_EQ(statusCode(none), 0);
  net::HttpResult answered;
  answered.has_response = true;
  answered.status = 404;
  EXPECT_EQ(statusCode(answered), 404);
}

class SpeedProbeTest : public ::testing::Test {
 protected:
  // The requirement sits in SetUp so that it is checked before a test body opens a socket: gtest
  // does not run the body once SetUp has skipped or failed fatally.
  void SetUp() override { TNA_REQUIRE_ISOLATED_NETWORK(); }
};

// The limit caps the bytes read whatever the status is, and the status then decides success. A 404
// with 1000 bytes therefore reports those bytes and a rate, yet fails.
TEST_F(SpeedProbeTest, ReadsUpToTheLimitAndJudgesTheStatusAfter) {
  // "/<status>/<body bytes>"
  HttpServer server([](const RecordedRequest& r) {
    // The search starts past the leading slash. For /404/1000 it finds index 4, so the three
    // characters from index 1 give the status 404 and the text from index 5 gives the body size
    // 1000.
    size_t slash = r.target.find('/', 1);
    return Reply{.status = std::stoi(r.target.substr(1, slash - 1)),
                 .body = std::string(std::stoul(r.target.substr(slash + 1)), 'd')};
  });
  struct Case {
    int status;
    size_t body;
    int64_t max_bytes;
    int64_t want_bytes;
    std::string want_error;  // empty: success
  };
  // The first body is 4096 bytes longer than the default limit, so a probe that read to the end
  // would show a wrong count. The rows with limits 4999, 5000 and 8000 sit below, at and above the
  // body size to catch errors at the boundary.
  const Case cases[] = {
      {200, kDefaultSpeedBytes + 4096, 0, kDefaultSpeedBytes, ""},  // no limit set: 10 MiB
      {200, 5000, 1, 1, ""},
      {200, 5000, 4999, 4999, ""},
      {200, 5000, 5000, 5000, ""},
      {200, 5000, 8000, 5000, ""},  // shorter than the limit: read to its end
      {302, 20, 0, 20, ""},         // a 3xx without a location is final and good
      {404, 1000, 0, 1000, "HTTP 404 Not Found"},
      {500, 0, 0, 0, "HTTP 500 Internal Server Error"},  // the status outranks the empty body
      {200, 0, 0, 0, "no bytes downloaded"},
  };
  for (const auto& c : cases) {
    const std::string url =
        server.url() + "/" + std::to_string(c.status) + "/" + std::to_string(c.body);
    SCOPED_TRACE(url + " max " + std::to_string(c.max_bytes));
    // A target is given as name, URL, kind and byte limit, in that order.
    auto results = Speed(Context::Background(), {{"dl", url, "internal", c.max_bytes}});
    ASSERT_EQ(results.size(), 1u);
    const auto& got = results[0];
    model::Result want;
    want.Type = "speed";
    want.Name = "dl";
    want.Target = url;
    want.Success = c.want_error.empty();
    want.Error = c.want_error;
    want.HTTPStatusCode = c.status;
    want.BytesTransferred = c.want_bytes;
    want.SpeedKind = "internal";
    // Time and rate differ from run to run, so they are taken over from the result. That lets one
    // comparison of whole results cover the rest; both figures are bounded separately after it.
    want.TotalTimeMS = got.TotalTimeMS;
    want.ThroughputMbps = got.ThroughputMbps;
    // On a failed row the latency members of the wanted result keep their defaults, so the
    // comparison below also fails if any latency was reported there.
    if (want.Success) {
      // Latency only beside a download that counts: always the idle figure, the loaded ones
      // when a handshake ended while the body came (loopback downloads are short).
      EXPECT_GT(got.IdleLatencyMS, 0);
      want.IdleLatencyMS = got.IdleLatencyMS;
      want.LoadedLatencyMS = got.LoadedLatencyMS;
      want.LoadedJitterMS = got.LoadedJitterMS;
      want.ResponsivenessRPM = got.ResponsivenessRPM;
      EXPECT_DOUBLE_EQ(got.ResponsivenessRPM,
                       got.LoadedLatencyMS > 0 ? 60'000 / got.LoadedLatencyMS : 0);
    }
    EXPECT_EQ(got, want);
    EXPECT_GT(got.TotalTimeMS, 0);
    // An error page still reports its rate.
    EXPECT_EQ(got.ThroughputMbps > 0, c.want_bytes > 0);
  }
}

// A failed or cancelled download carries no latency members, whatever was sampled.
void ExpectNoLatency(const model::Result& r) {
  EXPECT_EQ(r.IdleLatencyMS, 0);
  EXPECT_EQ(r.LoadedLatencyMS, 0);
  EXPECT_EQ(r.LoadedJitterMS, 0);
  EXPECT_EQ(r.ResponsivenessRPM, 0);
}

// The server sends 1000 of 100,000 bytes and then stalls, so the read can end only by the
// deadline. The status 200 had arrived and stays in the result, as do the partial bytes and their
// rate, but the run counts as failed.
TEST_F(SpeedProbeTest, StalledBodyReportsWhatArrived) {
  HttpServer server([](const RecordedRequest&) {
    return Reply{.body = std::string(100000, 'd'), .stall_after_body_bytes = 1000};
  });
  // A short deadline stands in for the 30 s limit.
  auto results =
      Speed(Context::Background().WithTimeout(300ms), {{"dl", server.url() + "/", "", 0}});
  ASSERT_EQ(results.size(), 1u);
  const auto& got = results[0];
  EXPECT_FALSE(got.Success);
  EXPECT_EQ(got.Error, "context deadline exceeded");
  EXPECT_EQ(got.HTTPStatusCode, 200);
  EXPECT_EQ(got.BytesTransferred, 1000);
  EXPECT_GT(got.ThroughputMbps, 0);
  EXPECT_EQ(got.SpeedKind, "internet");
  ExpectNoLatency(got);
}

// These failures come before any body byte is counted. The error then starts with Get and the
// quoted URL that was being fetched, unlike a failure during the body, which reports the bare
// context error.
TEST_F(SpeedProbeTest, ClientErrors) {
  HttpServer silent([](const RecordedRequest&) { return Reply{.never_answer = true}; });
  HttpServer loop([](const RecordedRequest& r) {
    // Skips the leading /r to read the number: a request for /r4 is sent on to /r5, so the chain
    // has no end of its own.
    int n = std::stoi(r.target.substr(2));
    return Reply{
        .status = 307, .headers = {{"Location", "/r" + std::to_string(n + 1)}}, .body = "again"};
  });
  const std::string refused = "http://127.0.0.1:" + std::to_string(testing::ClosedPort()) + "/";
  struct Case {
    std::string url;
    Context ctx;
    std::string error_prefix;
    int status;
  };
  const std::vector<Case> cases = {
      {refused, Context::Background(), "Get \"" + refused + "\": ", 0},
      {silent.url() + "/", Context::Background().WithTimeout(200ms),
       "Get \"" + silent.url() + "/\": context deadline exceeded", 0},
      // The redirect limit hands back the last redirect answer with the error.
      {loop.url() + "/r0", Context::Background(),
       "Get \"" + loop.url() + "/r11\": stopped after 10 redirects", 307},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto results = Speed(c.ctx, {{"dl", c.url, "", 0}});
    ASSERT_EQ(results.size(), 1u);
    const auto& got = results[0];
    EXPECT_FALSE(got.Success);
    EXPECT_TRUE(got.Error.starts_with(c.error_prefix)) << got.Error;
    EXPECT_EQ(got.HTTPStatusCode, c.status);
    EXPECT_EQ(got.BytesTransferred, 0);
    EXPECT_EQ(got.ThroughputMbps, 0);
    EXPECT_GT(got.TotalTimeMS, 0);
    EXPECT_EQ(got.SpeedKind, "internet");
    ExpectNoLatency(got);
  }
}

// Both targets go through one call. The stop arrives while the first is stalled, so it keeps its
// 10 bytes and the bare context error; the second has no answer yet, and its error carries the Get
// prefix.
TEST_F(SpeedProbeTest, StopEndsTheDownloadAtOnce) {
  HttpServer server([](const RecordedRequest&) {
    return Reply{.body = std::string(100000, 'd'), .stall_after_body_bytes = 10};
  });
  Context stop = Context::Background().WithCancel();
  std::thread stopper([&] {
    std::this_thread::sleep_for(100ms);
    stop.Cancel();
  });
  auto results = Speed(stop, {{"a", server.url() + "/", "", 0}, {"b", server.url() + "/", "", 0}});
  // Joined before the first assertion that can leave the function: destroying a thread that is
  // still joinable ends the whole program.
  stopper.join();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].Error, "context canceled");
  EXPECT_EQ(results[0].BytesTransferred, 10);
  EXPECT_EQ(results[1].Error, "Get \"" + server.url() + "/\": context canceled");
  for (const auto& r : results) ExpectNoLatency(r);
}

TEST_F(SpeedProbeTest, StopDuringIdleSamplingSendsNoDownload) {
  // The idle handshake hangs at a full listen queue; the stop comes while it waits.
  testing::FullListener silent;
  ASSERT_EQ(silent.problem(), "");
  // The counter has to exist before Speed starts, or the idle handshake could go uncounted.
  testing::SynCounter syns(silent.port());
  ASSERT_EQ(syns.problem(), "");
  Context stop = Context::Background().WithCancel();
  std::thread stopper([&] {
    std::this_thread::sleep_for(100ms);
    stop.Cancel();
  });
  auto results = Speed(stop, {{"dl", silent.url() + "/", "", 0}});
  stopper.join();
  ASSERT_EQ(results.size(), 1u);
  // The error reads like that of a failed request, although no request was sent.
  EXPECT_EQ(results[0].Error, "Get \"" + silent.url() + "/\": context canceled");
  ExpectNoLatency(results[0]);
  // The idle handshake was the only connection attempt: the download never dialled.
  EXPECT_EQ(syns.attempts(), 1u);
}

// Parsing fails before anything is timed or sent. The total time is not copied from the result
// here, so it too must still have its default value.
TEST_F(SpeedProbeTest, UnparsableURLCarriesOnlyTheKind) {
  auto results = Speed(Context::Background(), {{"dl", "://x", "internal", 0}});
  ASSERT_EQ(results.size(), 1u);
  model::Result want;
  want.Type = "speed";
  want.Name = "dl";
  want.Target = "://x";
  want.Error = "parse \"://x\": missing protocol scheme";
  want.SpeedKind = "internal";
  EXPECT_EQ(results[0], want);
  // No targets give an empty list, not an entry with an error.
  EXPECT_TRUE(Speed(Context::Background(), {}).empty());
}

}  // namespace
}  // namespace tna::collector

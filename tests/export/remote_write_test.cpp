#include "export/remote_write.h"

#include <gtest/gtest.h>

#include <deque>
#include <mutex>

#include "support/http_server.h"
#include "support/netns.h"
#include "write_request_decoder.h"

namespace tna::export_ {
namespace {

using tna::testing::HttpServer;
using tna::testing::RecordedRequest;
using tna::testing::Reply;

constexpr Family kValue{"tna_test_value", "A value.", MetricKind::kGauge};

// Collection `n`: two series stamped n seconds after the epoch.
SeriesSet Collection(int n) {
  return {.timestamp_ms = n * 1000,
          .series = {{&kValue, {{"k", "a"}}, static_cast<double>(n)},
                     {&kValue, {{"k", "b"}}, static_cast<double>(n)}}};
}

// The collection numbers of the requests the receiver got, in arrival order.
std::vector<int> Arrived(const HttpServer& server) {
  std::vector<int> out;
  for (const auto& r : server.requests()) {
    auto d = tna::testing::DecodeWriteRequest(r.body);
    EXPECT_EQ(d.error, "");
    EXPECT_EQ(d.request.timeseries_size(), 2);
    if (d.request.timeseries_size() == 0) continue;
    out.push_back(static_cast<int>(d.request.timeseries(0).samples(0).timestamp() / 1000));
  }
  return out;
}

// A receiver that answers with the replies given, then with 200.
class Receiver {
 public:
  explicit Receiver(std::vector<Reply> replies = {})
      : replies_(replies.begin(), replies.end()), server_([this](const RecordedRequest&) {
          std::lock_guard lock(mu_);
          if (replies_.empty()) return Reply{.status = 200};
          Reply r = replies_.front();
          replies_.pop_front();
          return r;
        }) {}
  std::string url() const { return server_.url() + "/api/v1/write"; }
  const HttpServer& server() const { return server_; }

 private:
  std::mutex mu_;
  std::deque<Reply> replies_;
  HttpServer server_;
};

class RemoteWriteTest : public ::testing::Test {
 protected:
  void SetUp() override { TNA_REQUIRE_ISOLATED_NETWORK(); }
  base::Context ctx = base::Context::Background();
};

TEST_F(RemoteWriteTest, RequestsCarryTheProtocolHeadersAndTheCredentials) {
  const struct {
    const char* what;
    std::string bearer;
    std::optional<config::BasicAuthConfig> basic;
    std::string want;  // Authorization; "" for none
  } cases[] = {
      {"none", "", std::nullopt, ""},
      {"bearer token", "s3cret", std::nullopt, "Bearer s3cret"},
      {"user and password", "", config::BasicAuthConfig{"fleet", "p:w ã"},
       "Basic ZmxlZXQ6cDp3IMOj"},
      {"user without password", "", config::BasicAuthConfig{"u", ""}, "Basic dTo="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Receiver receiver;
    RemoteWriter w({.URL = receiver.url(), .BearerToken = c.bearer, .BasicAuth = c.basic});
    w.Add(Collection(1));
    EXPECT_EQ(w.Push(ctx).text(), "");
    auto got = receiver.server().requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method, "POST");
    EXPECT_EQ(got[0].target, "/api/v1/write");
    EXPECT_EQ(got[0].Header("Content-Encoding"), "snappy");
    EXPECT_EQ(got[0].Header("Content-Type"), "application/x-protobuf");
    EXPECT_EQ(got[0].Header("X-Prometheus-Remote-Write-Version"), "0.1.0");
    EXPECT_EQ(got[0].Header("User-Agent"), "tna/" + std::string(Version()));
    EXPECT_EQ(got[0].HasHeader("Authorization"), !c.want.empty());
    EXPECT_EQ(got[0].Header("Authorization"), c.want);
    EXPECT_EQ(Arrived(receiver.server()), std::vector<int>{1});
  }
}

TEST_F(RemoteWriteTest, AnswersDecideBetweenSentRefusedAndKept) {
  const struct {
    const char* what;
    std::vector<Reply> replies;  // then 200
    std::vector<int> arrived;    // collections 1, 2 and 3 pushed at once
    std::string error;
    RemoteWriteFigures figures;  // samples: two per collection
  } cases[] = {
      {"all taken", {}, {1, 2, 3}, "", {.samples_sent = 6}},
      {"no content is taken too",
       {{.status = 204}, {.status = 202}},
       {1, 2, 3},
       "",
       {.samples_sent = 6}},
      {"too old: dropped, the rest still go",
       {{.status = 400, .body = "out of bounds\n"}},
       {1, 2, 3},
       "remote write refused 2 samples with status 400: out of bounds",
       {.samples_sent = 4, .samples_refused = 2}},
      {"every one refused: the first is reported",
       {{.status = 404, .body = "404 page not found"}, {.status = 401}, {.status = 413}},
       {1, 2, 3},
       "remote write refused 2 samples with status 404: 404 page not found",
       {.samples_refused = 6}},
      {"server error: the push stops and keeps all",
       {{.status = 500, .body = "disk full"}},
       {1},
       "remote write returned status 500",
       {.failures = 1, .pending_samples = 6}},
      {"too many requests: kept as well",
       {{.status = 429}},
       {1},
       "remote write returned status 429",
       {.failures = 1, .pending_samples = 6}},
      {"taken, then a failure: only the rest are kept",
       {{.status = 200}, {.status = 503}},
       {1, 2},
       "remote write returned status 503",
       {.samples_sent = 2, .failures = 1, .pending_samples = 4}},
      {"a refusal is reported before a later failure",
       {{.status = 400, .body = "out of order sample"}, {.status = 503}},
       {1, 2},
       "remote write refused 2 samples with status 400: out of order sample",
       {.samples_refused = 2, .failures = 1, .pending_samples = 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Receiver receiver(c.replies);
    RemoteWriter w({.URL = receiver.url()});
    for (int n : {1, 2, 3}) w.Add(Collection(n));
    EXPECT_EQ(w.Push(ctx).text(), c.error);
    EXPECT_EQ(Arrived(receiver.server()), c.arrived);
    RemoteWriteFigures f = w.Figures();
    EXPECT_EQ(f.samples_sent, c.figures.samples_sent);
    EXPECT_EQ(f.samples_refused, c.figures.samples_refused);
    EXPECT_EQ(f.failures, c.figures.failures);
    EXPECT_EQ(f.pending_samples, c.figures.pending_samples);
    EXPECT_EQ(f.samples_overflow, 0u);
  }
}

// What a failed push kept goes out first at the next push, oldest first, byte for byte the
// same request (so a receiver that took it after all sees the same samples again, which
// Prometheus ignores rather than calling them duplicates).
TEST_F(RemoteWriteTest, KeptRequestsGoFirstNextTimeUnchanged) {
  Receiver receiver(std::vector<Reply>{{.status = 503}});
  RemoteWriter w({.URL = receiver.url()});
  w.Add(Collection(1));
  EXPECT_EQ(w.Push(ctx).text(), "remote write returned status 503");
  w.Add(Collection(2));
  EXPECT_EQ(w.Push(ctx).text(), "");
  EXPECT_EQ(Arrived(receiver.server()), (std::vector<int>{1, 1, 2}));
  auto got = receiver.server().requests();
  EXPECT_EQ(got[0].body, got[1].body);
  EXPECT_EQ(w.Figures().pending_samples, 0u);
  EXPECT_EQ(w.pending_bytes(), 0u);
}

TEST_F(RemoteWriteTest, NoReceiverKeepsEverythingAndTheErrorHoldsNoSecret) {
  const std::string url =
      "http://fleet:hunter2@127.0.0.1:" + std::to_string(tna::testing::ClosedPort()) +
      "/api/v1/write";
  RemoteWriter w({.URL = url, .BearerToken = "t0ken-s3cret"});
  for (int n : {1, 2}) w.Add(Collection(n));
  base::Error err = w.Push(ctx);
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.text().starts_with("remote write: Post \"http://")) << err.text();
  EXPECT_EQ(err.text().find("hunter2"), std::string::npos) << err.text();
  EXPECT_EQ(err.text().find("t0ken-s3cret"), std::string::npos) << err.text();
  EXPECT_EQ(w.Figures().failures, 1u);
  EXPECT_EQ(w.Figures().pending_samples, 4u);
}

TEST_F(RemoteWriteTest, AnEndedContextSendsNothing) {
  Receiver receiver;
  RemoteWriter w({.URL = receiver.url()});
  w.Add(Collection(1));
  base::Context ended = base::Context::Background().WithCancel();
  ended.Cancel();
  EXPECT_FALSE(w.Push(ended));
  EXPECT_EQ(receiver.server().requests().size(), 0u);
  EXPECT_EQ(w.Figures().pending_samples, 2u);
  EXPECT_FALSE(w.Push(ctx));
  EXPECT_EQ(Arrived(receiver.server()), std::vector<int>{1});
}

// Through a long outage memory stays within the bounds: the oldest collections go, counted.
TEST_F(RemoteWriteTest, AFullBufferDropsTheOldest) {
  const size_t one_request = [] {
    RemoteWriter probe({.URL = "http://127.0.0.1:1/"});
    probe.Add(Collection(1));
    return probe.pending_bytes();
  }();
  const struct {
    const char* what;
    size_t max_requests;
    size_t max_bytes;
    std::vector<int> arrived;  // after collections 1 to 5 failed to go out
  } cases[] = {
      {"count bound", 3, 1 << 20, {3, 4, 5}},
      {"byte bound", 100, 2 * one_request + one_request / 2, {4, 5}},
      {"a request larger than the bound is kept alone", 100, 1, {5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const uint16_t port = tna::testing::ClosedPort();
    RemoteWriter down({.URL = "http://127.0.0.1:" + std::to_string(port) + "/api/v1/write"},
                      c.max_requests, c.max_bytes);
    for (int n = 1; n <= 5; ++n) {
      down.Add(Collection(n));
      EXPECT_TRUE(down.Push(ctx));
    }
    RemoteWriteFigures f = down.Figures();
    EXPECT_EQ(f.samples_overflow, 2 * (5 - c.arrived.size()));
    EXPECT_EQ(f.pending_samples, 2 * c.arrived.size());
    EXPECT_EQ(f.failures, 5u);
    EXPECT_LE(down.pending_bytes(), std::max(c.max_bytes, one_request));
  }

  // The same bounds, with the receiver back after the outage: the newest arrive, in order.
  Receiver receiver;
  RemoteWriter w({.URL = receiver.url()}, 3, 1 << 20);
  for (int n = 1; n <= 5; ++n) w.Add(Collection(n));
  EXPECT_FALSE(w.Push(ctx));
  EXPECT_EQ(Arrived(receiver.server()), (std::vector<int>{3, 4, 5}));
  EXPECT_EQ(w.Figures().samples_overflow, 4u);
  EXPECT_EQ(w.Figures().samples_sent, 6u);
}

}  // namespace
}  // namespace tna::export_

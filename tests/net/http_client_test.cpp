#include "net/http_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "support/full_listener.h"
#include "support/http_server.h"
#include "support/netns.h"
#include "support/tls_server.h"

namespace tna::net {
namespace {

using tna::testing::HttpServer;
using tna::testing::RecordedRequest;
using tna::testing::Reply;
using namespace std::chrono_literals;

HttpRequest Get(const std::string& url, BodyMode mode = BodyMode::kNone, uint64_t limit = 0) {
  HttpRequest r;
  r.url = url;
  r.body_mode = mode;
  r.body_limit = limit;
  r.timeout = 10s;
  return r;
}

class HttpClientTest : public ::testing::Test {
 protected:
  void SetUp() override { TNA_REQUIRE_ISOLATED_NETWORK(); }
  base::Context ctx = base::Context::Background();
};

TEST_F(HttpClientTest, PostSendsBodyWithLengthAndOnlyGivenHeaders) {
  HttpServer server([](const RecordedRequest&) { return Reply{.status = 201}; });
  HttpRequest req;
  req.method = "POST";
  req.url = server.url() + "/in";
  req.body = std::string(5000, 'x');  // large enough that a 100-continue round trip would show
  req.has_body = true;
  req.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer t0k"}};
  HttpResult res = HttpDo(ctx, req);
  ASSERT_FALSE(res.error) << res.error.text();
  EXPECT_EQ(res.status, 201);
  EXPECT_EQ(res.status_text, "201 Created");
  auto got = server.requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].target, "/in");
  EXPECT_EQ(got[0].body, req.body);
  EXPECT_EQ(got[0].Header("Content-Length"), "5000");
  EXPECT_FALSE(got[0].chunked);
  EXPECT_FALSE(got[0].HasHeader("Expect"));
  EXPECT_EQ(got[0].Header("Authorization"), "Bearer t0k");
  EXPECT_EQ(got[0].Header("Content-Type"), "application/json");
}

TEST_F(HttpClientTest, HeadersOnlyReturnsWithoutWaitingForTheBody) {
  // The body never comes: a client that read it would wait for the time limit.
  HttpServer server([](const RecordedRequest&) {
    return Reply{.body = std::string(100000, 'b'), .stall_after_body_bytes = 10};
  });
  HttpRequest req = Get(server.url() + "/");
  req.timeout = 60s;
  HttpResult res = HttpDo(ctx, req);
  ASSERT_FALSE(res.error) << res.error.text();
  EXPECT_TRUE(res.has_response);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body_bytes, 0u);
  EXPECT_FALSE(res.body_error);
}

TEST_F(HttpClientTest, EmptyAnswersKeepTheConnectionForTheNextExchange) {
  HttpServer server([](const RecordedRequest&) { return Reply{.status = 204}; });
  HttpResult first = HttpDo(ctx, Get(server.url() + "/a"));
  HttpResult second = HttpDo(ctx, Get(server.url() + "/b"));
  ASSERT_FALSE(first.error) << first.error.text();
  ASSERT_FALSE(second.error) << second.error.text();
  EXPECT_EQ(server.connections(), 1);
  EXPECT_GT(first.connect_time.count(), 0);
  EXPECT_EQ(second.connect_time.count(), 0);
}

TEST_F(HttpClientTest, FollowsRedirectsAndReportsTheFinalAnswer) {
  HttpServer server([](const RecordedRequest& r) {
    if (r.target == "/start") return Reply{.status = 302, .headers = {{"Location", "/next"}}};
    if (r.target == "/next") return Reply{.status = 301, .headers = {{"Location", "/end"}}};
    return Reply{.status = 200, .body = "done"};
  });
  HttpResult res = HttpDo(ctx, Get(server.url() + "/start", BodyMode::kCollect, 100));
  ASSERT_FALSE(res.error) << res.error.text();
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "done");
  EXPECT_EQ(server.requests().size(), 3u);
}

// Only the headers asked for come back, those of the final answer, in any letter case.
TEST_F(HttpClientTest, NamedAnswerHeadersOfTheFinalAnswer) {
  HttpServer server([](const RecordedRequest& r) {
    if (r.target == "/start")
      return Reply{.status = 302, .headers = {{"Location", "/end"}, {"Retry-After", "9"}}};
    return Reply{
        .status = 429,
        .headers = {{"retry-after", " 120 "}, {"X-Rl", "0"}, {"X-Ttl", "42"}, {"X-Other", "1"}}};
  });
  HttpRequest req = Get(server.url() + "/start", BodyMode::kCollect, 100);
  req.answer_headers = {"Retry-After", "x-rl", "X-TTL"};
  HttpResult res = HttpDo(ctx, req);
  ASSERT_FALSE(res.error) << res.error.text();
  EXPECT_EQ(res.status, 429);
  const std::vector<std::pair<std::string, std::string>> want = {
      {"retry-after", "120"}, {"X-Rl", "0"}, {"X-Ttl", "42"}};
  EXPECT_EQ(res.headers, want);
  EXPECT_TRUE(HttpDo(ctx, Get(server.url() + "/end")).headers.empty());
}

TEST_F(HttpClientTest, StopsAfterTenRedirectsWithTheLastRedirectAnswer) {
  HttpServer server([](const RecordedRequest& r) {
    int n = std::stoi(r.target.substr(2));
    return Reply{.status = 302, .headers = {{"Location", "/r" + std::to_string(n + 1)}}};
  });
  HttpResult res = HttpDo(ctx, Get(server.url() + "/r0"));
  ASSERT_TRUE(res.error);
  EXPECT_EQ(res.error.text(), "Get \"" + server.url() + "/r11\": stopped after 10 redirects");
  EXPECT_TRUE(res.has_response);
  EXPECT_EQ(res.status, 302);
  EXPECT_EQ(server.requests().size(), 11u);
}

TEST_F(HttpClientTest, RedirectRules) {
  struct Case {
    int status;
    std::string location_host;  // host of the redirect target
    std::string want_method;
    bool want_body;
    bool want_auth;
  };
  const Case cases[] = {
      {303, "127.0.0.1", "GET", false, true},  // see other: GET without the body
      {302, "127.0.0.1", "GET", false, true},
      {307, "127.0.0.1", "POST", true, true},  // method and body kept
      {308, "127.0.0.1", "POST", true, true},
      {307, "localhost", "POST", true, false},  // another host never sees the credentials
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " to " + c.location_host);
    HttpServer server;
    HttpServer front([&](const RecordedRequest&) {
      return Reply{.status = c.status,
                   .headers = {{"Location", "http://" + c.location_host + ":" +
                                                std::to_string(server.port()) + "/t"}}};
    });
    HttpRequest req = Get(front.url() + "/");
    req.method = "POST";
    req.body = "{}";
    req.has_body = true;
    req.headers = {{"Authorization", "Bearer secret"}, {"Content-Type", "application/json"}};
    HttpResult res = HttpDo(ctx, req);
    ASSERT_FALSE(res.error) << res.error.text();
    auto got = server.requests();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].method, c.want_method);
    EXPECT_EQ(got[0].body, c.want_body ? "{}" : "");
    EXPECT_EQ(got[0].HasHeader("Authorization"), c.want_auth);
  }
}

TEST_F(HttpClientTest, NotRedirectStatusesAreFinal) {
  // 304 and a 3xx without Location are answers of their own.
  HttpServer server([](const RecordedRequest& r) {
    if (r.target == "/nm") return Reply{.status = 304};
    return Reply{.status = 302, .body = "moved"};
  });
  EXPECT_EQ(HttpDo(ctx, Get(server.url() + "/nm")).status, 304);
  HttpResult res = HttpDo(ctx, Get(server.url() + "/noloc", BodyMode::kDiscard, 100));
  EXPECT_FALSE(res.error);
  EXPECT_EQ(res.status, 302);
  EXPECT_EQ(res.body_bytes, 5u);
}

TEST_F(HttpClientTest, BodyLimits) {
  struct Case {
    size_t body;
    uint64_t limit;
    uint64_t want;
  };
  const Case cases[] = {
      {10000, 1000, 1000}, {10000, 10000, 10000}, {500, 1000, 500}, {0, 1000, 0}, {3000, 1, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.body) + " bytes, limit " + std::to_string(c.limit));
    HttpServer server(
        [&](const RecordedRequest&) { return Reply{.body = std::string(c.body, 'z')}; });
    HttpResult discard = HttpDo(ctx, Get(server.url() + "/", BodyMode::kDiscard, c.limit));
    EXPECT_FALSE(discard.error);
    EXPECT_FALSE(discard.body_error) << discard.body_error.text();
    EXPECT_EQ(discard.body_bytes, c.want);
    EXPECT_TRUE(discard.body.empty());
    HttpResult collect = HttpDo(ctx, Get(server.url() + "/", BodyMode::kCollect, c.limit));
    EXPECT_EQ(collect.body, std::string(c.want, 'z'));
  }
}

// The hook marks the start of a download: once, for the final answer's body only.
TEST_F(HttpClientTest, BodyStartHookRunsOnceForTheFinalBody) {
  HttpServer server([](const RecordedRequest& r) {
    if (r.target == "/moved")
      return Reply{.status = 307, .headers = {{"Location", "/big"}}, .body = "see /big"};
    if (r.target == "/empty") return Reply{};
    if (r.target == "/missing") return Reply{.status = 404, .body = std::string(1000, 'e')};
    return Reply{.body = std::string(300000, 'b')};
  });
  const struct {
    std::string path;
    BodyMode mode;
    int want_calls;
  } cases[] = {
      {"/big", BodyMode::kDiscard, 1},     {"/big", BodyMode::kCollect, 1},
      {"/moved", BodyMode::kDiscard, 1},  // not for the redirect's own body
      {"/missing", BodyMode::kDiscard, 1}, {"/empty", BodyMode::kDiscard, 0},
      {"/big", BodyMode::kNone, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    HttpRequest req = Get(server.url() + c.path, c.mode, 1 << 20);
    int calls = 0;
    std::thread::id caller;
    req.on_body_start = [&] {
      ++calls;
      caller = std::this_thread::get_id();
    };
    HttpResult res = HttpDo(ctx, req);
    ASSERT_FALSE(res.error) << res.error.text();
    EXPECT_EQ(calls, c.want_calls);
    if (calls) {
      EXPECT_EQ(caller, std::this_thread::get_id());
    }
  }
}

TEST_F(HttpClientTest, StalledBodyEndsAtTheLimitWithWhatArrived) {
  HttpServer server([](const RecordedRequest&) {
    return Reply{.body = std::string(4000, 's'), .stall_after_body_bytes = 1500};
  });
  HttpRequest req = Get(server.url() + "/", BodyMode::kDiscard, 1 << 20);
  req.timeout = 300ms;
  HttpResult res = HttpDo(ctx, req);
  EXPECT_FALSE(res.error);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body_bytes, 1500u);
  ASSERT_TRUE(res.body_error);
  EXPECT_NE(res.body_error.text().find("deadline exceeded"), std::string::npos)
      << res.body_error.text();
}

// A body cut short by a stop or a deadline says so by its kind, as an unanswered request does.
TEST_F(HttpClientTest, BodyErrorsKeepTheKindOfTheirEnd) {
  using base::ErrorKind;
  HttpServer server([](const RecordedRequest&) {
    return Reply{.body = std::string(4000, 's'), .stall_after_body_bytes = 1500};
  });
  enum class End { kLimit, kDeadline, kStop };
  const struct {
    End end;
    ErrorKind kind;
    const char* text;
  } cases[] = {
      {End::kLimit, ErrorKind::kDeadlineExceeded,
       "context deadline exceeded (Client.Timeout or context cancellation while reading body)"},
      {End::kDeadline, ErrorKind::kDeadlineExceeded, "context deadline exceeded"},
      {End::kStop, ErrorKind::kCanceled, "context canceled"},
  };
  for (const auto& c : cases) {
    HttpRequest req = Get(server.url() + "/", BodyMode::kDiscard, 1 << 20);
    req.timeout = c.end == End::kLimit ? 300ms : 10s;
    base::Context call = c.end == End::kDeadline ? ctx.WithTimeout(300ms) : ctx.WithCancel();
    std::thread stopper([&] {
      if (c.end == End::kStop && !call.SleepFor(300ms)) call.Cancel();
    });
    HttpResult res = HttpDo(call, req);
    call.Cancel();
    stopper.join();
    EXPECT_FALSE(res.error) << c.text << ": " << res.error.text();
    EXPECT_EQ(res.status, 200) << c.text;
    EXPECT_EQ(res.body_error.text(), c.text);
    EXPECT_EQ(res.body_error.kind(), c.kind) << c.text;
  }
}

TEST_F(HttpClientTest, NoAnswerEndsOnCancelOrLimit) {
  HttpServer server([](const RecordedRequest&) { return Reply{.never_answer = true}; });

  base::Context cancelled = ctx.WithCancel();
  std::thread stopper([&] {
    std::this_thread::sleep_for(100ms);
    cancelled.Cancel();
  });
  HttpRequest req = Get(server.url() + "/");
  req.timeout = 0s;  // only the context can end it
  HttpResult res = HttpDo(cancelled, req);
  stopper.join();
  ASSERT_TRUE(res.error);
  EXPECT_EQ(res.error.text(), "Get \"" + server.url() + "/\": context canceled");
  EXPECT_FALSE(res.has_response);

  req.timeout = 200ms;
  res = HttpDo(ctx, req);
  ASSERT_TRUE(res.error);
  EXPECT_NE(res.error.text().find("Client.Timeout exceeded"), std::string::npos)
      << res.error.text();

  res = HttpDo(ctx.WithTimeout(150ms), Get(server.url() + "/"));
  ASSERT_TRUE(res.error);
  EXPECT_EQ(res.error.text(), "Get \"" + server.url() + "/\": context deadline exceeded");
}

TEST_F(HttpClientTest, EndedContextSendsNothing) {
  HttpServer server;
  base::Context stopped = ctx.WithCancel();
  stopped.Cancel();
  HttpRequest req = Get(server.url() + "/");
  req.method = "POST";
  req.body = "{}";
  req.has_body = true;
  HttpResult res = HttpDo(stopped, req);
  ASSERT_TRUE(res.error);
  EXPECT_EQ(res.error.text(), "Post \"" + server.url() + "/\": context canceled");
  EXPECT_EQ(server.connections(), 0);
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpClientTest, RefusedConnectionIsAnErrorWithItsConnectTime) {
  std::string url = "http://127.0.0.1:" + std::to_string(tna::testing::ClosedPort()) + "/";
  HttpResult res = HttpDo(ctx, Get(url));
  ASSERT_TRUE(res.error);
  EXPECT_EQ(res.error.text().rfind("Get \"" + url + "\": ", 0), 0u) << res.error.text();
  EXPECT_FALSE(res.has_response);
  EXPECT_GT(res.connect_time.count(), 0);
}

// Callers tell a silent peer from an answer, and from their own stop, by the error's kind.
TEST_F(HttpClientTest, ErrorKindsTellWhetherThePeerAnswered) {
  using base::ErrorKind;
  HttpServer plain([](const RecordedRequest& r) {
    return r.target == "/hold" ? Reply{.never_answer = true} : Reply{.status = 503};
  });
  tna::testing::FullListener dropping;
  ASSERT_EQ(dropping.problem(), "");
  tna::testing::TlsServer self_signed(
      tna::testing::MakeCertificate({.common_name = "tna test", .alt_names = "IP:127.0.0.1"}));
  const std::string port = std::to_string(plain.port());
  // A peer that speaks no TLS: it answers the handshake with plain text.
  int no_tls = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t at_len = sizeof at;
  ASSERT_EQ(bind(no_tls, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(listen(no_tls, 1), 0);
  ASSERT_EQ(getsockname(no_tls, reinterpret_cast<sockaddr*>(&at), &at_len), 0);
  std::thread no_tls_peer([no_tls] {
    int fd = accept(no_tls, nullptr, nullptr);
    const char text[] = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
    if (fd >= 0 && write(fd, text, sizeof text - 1) > 0) shutdown(fd, SHUT_WR);
    char sink[4096];
    while (fd >= 0 && read(fd, sink, sizeof sink) > 0) {
    }
    if (fd >= 0) close(fd);
  });
  base::Context stopped = ctx.WithCancel();
  stopped.Cancel();
  const struct {
    const char* name;
    std::string url;
    base::Context ctx;
    std::chrono::milliseconds timeout;
    ErrorKind kind;
  } cases[] = {
      {"refused connection", "http://127.0.0.1:" + std::to_string(tna::testing::ClosedPort()), ctx,
       10s, ErrorKind::kNoAnswer},
      {"a name that does not resolve", "http://collector.invalid/", ctx, 10s, ErrorKind::kNoAnswer},
      {"dropped connect, time limit", dropping.url() + "/", ctx, 300ms, ErrorKind::kNoAnswer},
      {"no answer, time limit", plain.url() + "/hold", ctx, 300ms, ErrorKind::kNoAnswer},
      {"a peer that speaks no TLS", "https://127.0.0.1:" + std::to_string(ntohs(at.sin_port)) + "/",
       ctx, 10s, ErrorKind::kNoAnswer},
      {"a certificate nobody vouches for", self_signed.url(), ctx, 10s, ErrorKind::kNoAnswer},
      {"the caller stopped", plain.url() + "/", stopped, 10s, ErrorKind::kCanceled},
      {"the caller's deadline", plain.url() + "/hold", ctx.WithTimeout(300ms), 10s,
       ErrorKind::kDeadlineExceeded},
      {"an unsupported scheme", "ftp://127.0.0.1:" + port + "/", ctx, 10s, ErrorKind::kOther},
  };
  for (const auto& c : cases) {
    HttpRequest req = Get(c.url);
    req.timeout = c.timeout;
    HttpResult res = HttpDo(c.ctx, req);
    EXPECT_TRUE(res.error) << c.name;
    EXPECT_EQ(res.error.kind(), c.kind) << c.name << ": " << res.error.text();
  }
  no_tls_peer.join();
  close(no_tls);
  // An answer, whatever its status, is no error of the exchange.
  HttpResult answered = HttpDo(ctx, Get(plain.url() + "/"));
  EXPECT_FALSE(answered.error) << answered.error.text();
  EXPECT_EQ(answered.status, 503);
}

TEST_F(HttpClientTest, SecretsNeverReachErrorTexts) {
  HttpServer server;
  struct Case {
    std::string url;
    std::string header_value;
  };
  std::string closed = std::to_string(tna::testing::ClosedPort());
  const Case cases[] = {
      {server.url() + "/", "Bearer sec\r\nX-Injected: 1"},
      {server.url() + "/", std::string("Bearer sec\0ret", 14)},
      {"http://127.0.0.1:" + closed + "/\nsec", "Bearer x"},
      {"http://user:sec@127.0.0.1:" + closed + "/", "Bearer x"},
  };
  for (const auto& c : cases) {
    HttpRequest req = Get(c.url);
    req.method = "POST";
    req.has_body = true;
    req.headers = {{"Authorization", c.header_value}};
    HttpResult res = HttpDo(ctx, req);
    ASSERT_TRUE(res.error);
    EXPECT_EQ(res.error.text().find("sec"), std::string::npos) << res.error.text();
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpClientTest, RefusesSchemesOtherThanHttp) {
  for (const char* url : {"ftp://127.0.0.1/x", "file:///etc/passwd", "127.0.0.1:80/x"}) {
    HttpResult res = HttpDo(ctx, Get(url));
    ASSERT_TRUE(res.error) << url;
    EXPECT_NE(res.error.text().find("unsupported protocol scheme"), std::string::npos)
        << res.error.text();
  }
}

TEST_F(HttpClientTest, ConcurrentCallersEachGetTheirOwnAnswers) {
  HttpServer server([](const RecordedRequest& r) { return Reply{.body = r.target}; });
  constexpr int kThreads = 4, kEach = 25;
  std::vector<std::string> wrong[kThreads];
  std::vector<std::thread> callers;
  for (int t = 0; t < kThreads; ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        std::string path = "/" + std::to_string(t) + "/" + std::to_string(i);
        HttpResult res = HttpDo(ctx, Get(server.url() + path, BodyMode::kCollect, 100));
        if (res.error || res.body != path)
          wrong[t].push_back(path + " -> " + (res.error ? res.error.text() : res.body));
      }
    });
  }
  for (auto& c : callers) c.join();
  for (const auto& w : wrong) EXPECT_TRUE(w.empty()) << w.front();
}

TEST_F(HttpClientTest, AnOptionLibcurlRefusesFailsTheExchange) {
  // libcurl takes no text option longer than 8,000,000 bytes; a method is one.
  HttpServer server;
  HttpRequest req = Get(server.url() + "/");
  req.method = std::string(8'000'001, 'X');
  HttpResult res = HttpDo(ctx, req);
  ASSERT_TRUE(res.error);
  const std::string want =
      "\": libcurl refused option CUSTOMREQUEST: A libcurl function was given a bad argument";
  EXPECT_TRUE(res.error.text().ends_with(want))
      << res.error.text().substr(res.error.text().size() - 200);
  EXPECT_FALSE(res.has_response);
  EXPECT_TRUE(server.requests().empty());
}

TEST(RedactURL, MasksUserInformation) {
  EXPECT_EQ(RedactURL("https://u:p@host:1/x?y#z"), "https://***@host:1/x?y#z");
  EXPECT_EQ(RedactURL("https://token@host/"), "https://***@host/");
  EXPECT_EQ(RedactURL("https://host/a@b"), "https://host/a@b");
  EXPECT_EQ(RedactURL("not a url"), "not a url");
}

}  // namespace
}  // namespace tna::net

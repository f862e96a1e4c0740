#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <chrono>
#include <thread>

#include "collector/probes.h"
#include "model/payload_encoder.h"
#include "support/http_server.h"
#include "support/netns.h"

namespace tna::collector {
namespace {

using base::Context;
using testing::HttpServer;
using testing::RecordedRequest;
using testing::Reply;
using namespace std::chrono_literals;

class HTTPProbeTest : public ::testing::Test {
 protected:
  void SetUp() override { TNA_REQUIRE_ISOLATED_NETWORK(); }

  model::Result probe(const std::string& url, const Context& ctx = Context::Background()) {
    auto results = HTTP(ctx, {{"site", url}});
    EXPECT_EQ(results.size(), 1u);
    return results.at(0);
  }
};

TEST_F(HTTPProbeTest, SuccessFollowsTheFinalStatus) {
  HttpServer server([](const RecordedRequest& r) {
    Reply reply{.status = std::stoi(r.target.substr(1)), .body = "page body"};
    if (reply.status == 399) reply.reason = "Odd";
    return reply;
  });
  struct Case {
    int status;
    bool success;
  };
  for (const Case c : {Case{200, true},
                       {204, true},
                       {304, true},
                       {399, true},
                       {400, false},
                       {404, false},
                       {500, false}}) {
    SCOPED_TRACE(c.status);
    const std::string url = server.url() + "/" + std::to_string(c.status);
    auto got = probe(url);
    model::Result want;
    want.Type = "http";
    want.Name = "site";
    want.Target = url;
    want.Success = c.success;
    want.HTTPStatusCode = c.status;
    want.ConnectTimeMS = got.ConnectTimeMS;
    want.TotalTimeMS = got.TotalTimeMS;
    EXPECT_EQ(got, want) << got.Error;
    EXPECT_GT(got.TotalTimeMS, 0);
  }
}

TEST_F(HTTPProbeTest, ReturnsOnTheHeadersWithoutReadingTheBody) {
  // The body never completes: reading it would run into the deadline below.
  HttpServer server([](const RecordedRequest&) {
    return Reply{.body = std::string(1 << 20, 'x'), .stall_after_body_bytes = 100};
  });
  auto got = probe(server.url() + "/big", Context::Background().WithTimeout(5s));
  EXPECT_TRUE(got.Success) << got.Error;
  EXPECT_EQ(got.HTTPStatusCode, 200);
  EXPECT_EQ(got.Error, "");
}

TEST_F(HTTPProbeTest, FollowsRedirectsUpToTheLimit) {
  HttpServer server([](const RecordedRequest& r) {
    if (r.target == "/moved") return Reply{.status = 301, .headers = {{"Location", "/final"}}};
    if (r.target == "/final") return Reply{.status = 404};
    int n = std::stoi(r.target.substr(2));  // "/rN" redirects forever
    return Reply{.status = 302, .headers = {{"Location", "/r" + std::to_string(n + 1)}}};
  });

  auto followed = probe(server.url() + "/moved");
  EXPECT_EQ(followed.HTTPStatusCode, 404);
  EXPECT_FALSE(followed.Success);
  EXPECT_EQ(followed.Error, "");

  // The eleventh redirect is not followed: the last 3xx answer decides, beside the error.
  auto chain = probe(server.url() + "/r0");
  EXPECT_EQ(chain.HTTPStatusCode, 302);
  EXPECT_TRUE(chain.Success);
  EXPECT_EQ(chain.Error, "Get \"" + server.url() + "/r11\": stopped after 10 redirects");
}

TEST_F(HTTPProbeTest, ReusedConnectionHasNoConnectTime) {
  HttpServer server([](const RecordedRequest&) { return Reply{.status = 204}; });
  auto results =
      HTTP(Context::Background(), {{"a", server.url() + "/1"}, {"b", server.url() + "/2"}});
  ASSERT_EQ(results.size(), 2u);
  ASSERT_EQ(server.connections(), 1);
  EXPECT_GT(results[0].ConnectTimeMS, 0);
  EXPECT_EQ(results[1].ConnectTimeMS, 0);
  EXPECT_TRUE(results[1].Success);

  model::Payload p;
  p.Results = {results[1]};
  auto json = model::EncodePayload(p);
  ASSERT_TRUE(json) << json.error().text();
  EXPECT_EQ(json->find("connect_time_ms"), std::string::npos) << *json;
  EXPECT_NE(json->find("\"total_time_ms\":"), std::string::npos) << *json;
}

TEST_F(HTTPProbeTest, FailuresWithoutAnAnswer) {
  HttpServer silent([](const RecordedRequest&) { return Reply{.never_answer = true}; });
  const std::string silent_url = silent.url() + "/";
  const std::string refused_url = "http://127.0.0.1:" + std::to_string(testing::ClosedPort()) + "/";
  Context cancelled = Context::Background().WithCancel();
  cancelled.Cancel();

  struct Case {
    const char* label;
    std::string url;
    Context ctx;
    std::string error_prefix;
    int connected;  // a connect was attempted and ended: 1 yes, 0 no, -1 either
  };
  const std::vector<Case> cases = {
      // A short deadline stands in for the 10 s limit.
      {"no answer", silent_url, Context::Background().WithTimeout(200ms),
       "Get \"" + silent_url + "\": context deadline exceeded", 1},
      {"cancelled", silent_url, cancelled, "Get \"" + silent_url + "\": context canceled", -1},
      // A refused connect still reports how long it took.
      {"refused", refused_url, Context::Background(), "Get \"" + refused_url + "\": ", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    auto got = probe(c.url, c.ctx);
    EXPECT_FALSE(got.Success);
    EXPECT_EQ(got.HTTPStatusCode, 0);
    EXPECT_TRUE(got.Error.starts_with(c.error_prefix)) << got.Error;
    if (c.connected >= 0) {
      EXPECT_EQ(got.ConnectTimeMS > 0, c.connected == 1);
    }
  }
}

TEST_F(HTTPProbeTest, StopDuringTheWaitEndsAtOnce) {
  HttpServer silent([](const RecordedRequest&) { return Reply{.never_answer = true}; });
  Context stop = Context::Background().WithCancel();
  std::thread stopper([&] {
    std::this_thread::sleep_for(100ms);
    stop.Cancel();
  });
  auto got = probe(silent.url() + "/", stop);
  stopper.join();
  EXPECT_EQ(got.Error, "Get \"" + silent.url() + "/\": context canceled");
}

TEST_F(HTTPProbeTest, UnparsableURLIsNotSent) {
  auto got = probe("://no-scheme");
  model::Result want;
  want.Type = "http";
  want.Name = "site";
  want.Target = "://no-scheme";
  want.Error = "parse \"://no-scheme\": missing protocol scheme";
  EXPECT_EQ(got, want);
  EXPECT_TRUE(HTTP(Context::Background(), {}).empty());
}

// A TLS server whose certificate (for 127.0.0.1) is signed by nobody but itself.
class SelfSignedServer {
 public:
  SelfSignedServer() : tls_(boost::asio::ssl::context::tls_server) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert, name);
    // The name matches, so the missing trust is the only fault.
    X509_EXTENSION* san =
        X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, "IP:127.0.0.1");
    X509_add_ext(cert, san, -1);
    X509_EXTENSION_free(san);
    X509_sign(cert, key, EVP_sha256());
    SSL_CTX_use_certificate(tls_.native_handle(), cert);
    SSL_CTX_use_PrivateKey(tls_.native_handle(), key);
    X509_free(cert);
    EVP_PKEY_free(key);

    acceptor_.async_accept([this](boost::system::error_code ec, boost::asio::ip::tcp::socket s) {
      if (ec) return;
      stream_.emplace(std::move(s), tls_);
      stream_->async_handshake(boost::asio::ssl::stream_base::server,
                               [this](boost::system::error_code hec) { handshake_ok_ = !hec; });
    });
    thread_ = std::thread([this] { io_.run(); });
  }
  ~SelfSignedServer() {
    io_.stop();
    thread_.join();
  }
  std::string url() const {
    return "https://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/";
  }
  bool handshake_ok() const { return handshake_ok_; }

 private:
  boost::asio::io_context io_;
  boost::asio::ssl::context tls_;
  boost::asio::ip::tcp::acceptor acceptor_{io_, {boost::asio::ip::make_address("127.0.0.1"), 0}};
  std::optional<boost::asio::ssl::stream<boost::asio::ip::tcp::socket>> stream_;
  std::atomic<bool> handshake_ok_{false};
  std::thread thread_;
};

TEST_F(HTTPProbeTest, UntrustedCertificateFails) {
  SelfSignedServer server;
  auto got = probe(server.url(), Context::Background().WithTimeout(5s));
  EXPECT_FALSE(got.Success);
  EXPECT_EQ(got.HTTPStatusCode, 0);
  EXPECT_TRUE(got.Error.starts_with("Get \"" + server.url() + "\": ")) << got.Error;
  EXPECT_NE(got.Error.find("certificate"), std::string::npos) << got.Error;
  EXPECT_GT(got.ConnectTimeMS, 0);
  EXPECT_FALSE(server.handshake_ok());
}

}  // namespace
}  // namespace tna::collector

#include <optional>
#include <vector>

#include <boost/asio/write.hpp>

#include "cache/queue.h"
#include "dashboard/http_listener.h"
#include "dashboard/page.h"
#include "dashboard_fixture.h"
#include "support/ip_info_service.h"
#include "support/local_address.h"
#include "model/payload_decoder.h"
#include "model/time_text.h"

namespace tna::dashboard::testing {
namespace {

using tna::testing::HttpServer;
using tna::testing::RecordedRequest;
using tna::testing::Reply;

const std::string kZeroSnapshot =
    R"({"payload":{"agent_id":"","agent_name":"","hostname":"","os":"","os_version":"",)"
    R"("timestamp":"0001-01-01T00:00:00Z","identity":{"hostname":"","os":"","os_version":"",)"
    R"("local_ips":null,"dns_servers":null,"mac_addresses":null,"agent_name":"","agent_id":""},)"
    R"("system":{"cpu":{"cores":0},"memory":{"alloc_bytes":0,"total_alloc_bytes":0,"sys_bytes":0},)"
    R"("disks":null,"network":null,"internet":{},"machine":{}},"results":null},)"
    R"("last_sent_ok":false,"server_enabled":false,"server_online":false,"queue_depth":0,)"
    R"("sent_cached":0,"local_time":"0001-01-01T00:00:00Z","collection":0})"
    "\n";

// Captures standard error for the test's lifetime, or until Take.
class StderrCapture {
 public:
  StderrCapture() { ::testing::internal::CaptureStderr(); }
  ~StderrCapture() {
    if (!taken_) ::testing::internal::GetCapturedStderr();
  }
  std::string Take() {
    taken_ = true;
    return ::testing::internal::GetCapturedStderr();
  }

 private:
  bool taken_ = false;
};

size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
    ++n;
  return n;
}

TEST_F(DashboardTest, RoutesByMethodAndPath) {
  Gate gate;
  auto cfg = Config();
  cfg.Target.HTTP = {{.Name = "gate", .URL = gate.url()}};
  Start(cfg, false);
  // The first collection is held at the gate, so the snapshot stays the zero record.
  ASSERT_TRUE(gate.WaitArrived(1));

  const std::string html = "text/html; charset=utf-8", json = "application/json";
  const std::string text = "text/plain; charset=utf-8";
  const std::string metrics = "text/plain; version=0.0.4; charset=utf-8";
  struct Case {
    http::verb method;
    std::string target;
    unsigned status;
    std::string type;
    std::optional<std::string> body;  // GET's body; HEAD must give its length only
  };
  std::vector<Case> cases;
  for (std::string path :
       {"/", "/api/snapshot", "/api/snapshot/", "/favicon.ico", "/metrics", "/metrics/"}) {
    std::string body = path == "/api/snapshot" ? kZeroSnapshot
                       : path == "/metrics"    ? ""  // nothing collected yet
                                               : std::string(kPageHTML);
    std::string type = path == "/api/snapshot" ? json : path == "/metrics" ? metrics : html;
    cases.push_back({http::verb::get, path, 200, type, body});
    cases.push_back({http::verb::head, path, 200, type, body});
    cases.push_back({http::verb::post, path, 405, text, std::nullopt});
    cases.push_back({http::verb::put, path, 405, text, std::nullopt});
  }
  cases.push_back({http::verb::get, "/api/snapshot?fresh=1", 200, json, kZeroSnapshot});
  cases.push_back({http::verb::get, "/metrics?name[]=tna_build_info", 200, metrics, ""});
  cases.push_back({http::verb::delete_, "/api/snapshot", 405, text, std::nullopt});

  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(http::to_string(c.method)) + " " + c.target);
    Answer a = Fetch(port, c.method, c.target);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.Header("content-type"), c.type);
    for (const char* caching : {"cache-control", "expires", "etag", "last-modified", "pragma"}) {
      EXPECT_FALSE(a.Has(caching)) << caching;
    }
    if (c.status == 405) {
      EXPECT_EQ(a.Header("allow"), "GET, HEAD");
      continue;
    }
    if (c.method == http::verb::head) {
      EXPECT_EQ(a.body, "");
      EXPECT_EQ(a.Header("content-length"), std::to_string(c.body->size()));
    } else {
      EXPECT_EQ(a.body, *c.body);
    }
  }
}

TEST_F(DashboardTest, DeliveryOffShowsOnlineWithoutSendingOrLogging) {
  StderrCapture err;
  auto cfg = Config();
  cfg.Agent.IntervalSeconds = 60;
  Start(cfg, false);
  auto snap = WaitForCollection(1);
  EXPECT_EQ(snap["collection"], 1);
  EXPECT_EQ(snap["server_enabled"], false);
  EXPECT_EQ(snap["server_online"], true);
  EXPECT_EQ(snap["last_sent_ok"], true);
  EXPECT_EQ(snap["queue_depth"], 0);
  EXPECT_EQ(snap["sent_cached"], 0);
  EXPECT_FALSE(snap.contains("last_error"));
  EXPECT_EQ(snap["payload"]["agent_id"], "dash-agent");
  EXPECT_EQ(snap["payload"]["results"], nlohmann::json::array());
  EXPECT_EQ(err.Take().find("dashboard collection send/cache status"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "cache.jsonl"));
}

TEST_F(DashboardTest, DeliveredPayloadIsTheSnapshotsPayload) {
  HttpServer collector([](const RecordedRequest&) { return Reply{.status = 202}; });
  auto cfg = Config(collector.url());
  cfg.Agent.IntervalSeconds = 60;
  auto before = std::chrono::system_clock::now();
  Start(cfg, true);
  WaitForCollection(1);
  std::string raw = Fetch(port, http::verb::get, "/api/snapshot").body;
  auto snap = nlohmann::json::parse(raw);
  EXPECT_EQ(snap["server_enabled"], true);
  EXPECT_EQ(snap["server_online"], true);
  EXPECT_EQ(snap["last_sent_ok"], true);
  EXPECT_EQ(snap["queue_depth"], 0);
  EXPECT_FALSE(snap.contains("last_error"));

  auto requests = collector.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].target, "/api/v1/agent/metrics");
  // The payload member is the very text the collector received.
  EXPECT_NE(raw.find("{\"payload\":" + requests[0].body + ",\"last_sent_ok\":true,"),
            std::string::npos)
      << raw;
  // Escaped as the wire form wants it.
  EXPECT_NE(raw.find(R"("agent_name":"Dash \u003c\u0026\u003e test")"), std::string::npos);
  ASSERT_EQ(raw.back(), '\n');

  // Local time with its offset, taken when the collection ended.
  auto local = model::ParseTime(snap["local_time"].get<std::string>());
  ASSERT_TRUE(local.has_value()) << snap["local_time"];
  auto payloadTime = model::ParseTime(snap["payload"]["timestamp"].get<std::string>());
  EXPECT_LE(model::Time::FromSystem(before), *payloadTime);
  EXPECT_LE(*payloadTime, *local);
}

TEST_F(DashboardTest, CollectorDownIsCachedShownAndLogged) {
  StderrCapture err;
  auto cfg = Config("http://127.0.0.1:" + std::to_string(tna::testing::ClosedPort()));
  cfg.Agent.IntervalSeconds = 60;
  Start(cfg, true);
  auto snap = WaitForCollection(1);
  EXPECT_EQ(snap["server_enabled"], true);
  EXPECT_EQ(snap["server_online"], false);
  EXPECT_EQ(snap["last_sent_ok"], false);
  EXPECT_EQ(snap["queue_depth"], 1);
  EXPECT_EQ(snap["sent_cached"], 0);
  ASSERT_TRUE(snap.contains("last_error"));
  std::string lastError = snap["last_error"];
  EXPECT_FALSE(lastError.empty());
  std::string log = err.Take();
  EXPECT_EQ(Count(log, "dashboard collection send/cache status: " + lastError + "\n"), 1u) << log;
  EXPECT_EQ(cache::Queue((dir / "cache.jsonl").string()).Len(), 1);
}

TEST_F(DashboardTest, PartlyFailedFlushIsNotSentOK) {
  auto cfg = Config();
  cfg.Agent.IntervalSeconds = 60;
  cache::Queue queue(cfg.CachePath());
  for (std::string name : {"old-kept", "old-reject"}) {
    model::Payload p;
    p.AgentID = "dash-agent";
    p.AgentName = name;
    p.Results = std::vector<model::Result>{};
    ASSERT_FALSE(queue.Enqueue(p));
  }
  HttpServer collector([](const RecordedRequest& r) {
    return Reply{.status = r.body.find("old-reject") != std::string::npos ? 500 : 202};
  });
  cfg.Server = {.URL = collector.url(), .Token = kToken};
  StderrCapture err;
  Start(cfg, true);
  auto snap = WaitForCollection(1);
  EXPECT_EQ(snap["server_online"], true);
  EXPECT_EQ(snap["last_sent_ok"], false);
  EXPECT_EQ(snap["last_error"], "some cached payloads could not be sent");
  EXPECT_EQ(snap["sent_cached"], 1);
  EXPECT_EQ(snap["queue_depth"], 1);
  EXPECT_EQ(
      Count(err.Take(),
            "dashboard collection send/cache status: some cached payloads could not be sent\n"),
      1u);
}

TEST_F(DashboardTest, CollectionCountsOnePerCollection) {
  Gate gate;
  auto cfg = Config();
  cfg.Target.HTTP = {{.Name = "gate", .URL = gate.url()}};
  Start(cfg, false);
  std::string lastStamp;
  for (int i = 1; i <= 3; ++i) {
    ASSERT_TRUE(gate.WaitArrived(i));
    EXPECT_EQ(Snapshot(port)["collection"], i - 1);
    gate.Release();
    auto snap = WaitForCollection(i);
    // The next collection is held at the gate, so this one is what the snapshot shows.
    EXPECT_EQ(snap["collection"], i);
    std::string stamp = snap["payload"]["timestamp"];
    EXPECT_NE(stamp, lastStamp);
    lastStamp = stamp;
    EXPECT_EQ(snap["payload"]["results"][0]["target"], gate.url());
  }
}

TEST_F(DashboardTest, LoopbackListenerRefusesForeignHosts) {
  Start(Config(), false);
  const std::string p = std::to_string(port);
  struct Case {
    std::string host;
    unsigned status;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1:" + p, 200},
      {"localhost", 200},
      {"LocalHost:" + p, 200},
      {"[::1]:" + p, 200},
      {"127.10.0.1", 200},
      {"evil.example", 403},
      {"evil.example:" + p, 403},
      {"192.0.2.1:" + p, 403},
      {"localhost.evil.example", 403},
      {"127.0.0.1.evil.example", 403},
      {"localhost:" + p + "x", 403},
  };
  for (const auto& c : cases) {
    for (std::string path : {"/api/snapshot", "/", "/metrics"}) {
      SCOPED_TRACE(c.host + " " + path);
      Answer a = Fetch(port, http::verb::get, path, c.host);
      EXPECT_EQ(a.status, c.status);
      if (c.status == 403) {
        EXPECT_EQ(a.body.find("payload"), std::string::npos);
        EXPECT_EQ(a.body.find("<html"), std::string::npos);
        EXPECT_EQ(a.body.find("tna_"), std::string::npos);
      }
    }
  }
}

// /metrics is the snapshot's collection, with the delivery's figures, and moves with it.
TEST_F(DashboardTest, MetricsShowTheSnapshotsCollection) {
  HttpServer collector;
  auto cfg = Config(collector.url());
  cfg.Target.TCP = {{.Name = "closed", .Host = "127.0.0.1", .Port = tna::testing::ClosedPort()}};
  Start(cfg, true);
  for (int64_t n : {1, 2}) {
    SCOPED_TRACE(n);
    std::string metrics;
    nlohmann::json snap;
    // A collection may end between the two requests; then both are read again.
    ASSERT_TRUE(Eventually([&] {
      snap = WaitForCollection(n);
      metrics = Fetch(port, http::verb::get, "/metrics").body;
      return Snapshot(port)["collection"] == snap["collection"];
    }));
    auto payload = model::DecodePayload(snap["payload"].dump());
    ASSERT_TRUE(payload);
    const model::Time& t = payload->Timestamp;
    const std::string id = "agent_id=\"dash-agent\"";
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%.9f",
                  static_cast<double>(t.seconds - model::Time::kUnixToInternal) + t.nanos * 1e-9);
    auto line = metrics.find("tna_collection_timestamp_seconds{" + id + "} ");
    ASSERT_NE(line, std::string::npos) << metrics;
    double got = std::stod(metrics.substr(line + metrics.substr(line).find(' ') + 1));
    EXPECT_NEAR(got, std::stod(stamp), 1e-6) << metrics;
    EXPECT_NE(metrics.find("tna_probe_success{" + id + ",name=\"closed\",target=\"127.0.0.1:" +
                           std::to_string(cfg.Target.TCP[0].Port) + "\",type=\"tcp\"} 0\n"),
              std::string::npos)
        << metrics;
    EXPECT_NE(metrics.find("tna_host_info{" + id + ",agent_name=\"Dash <&> test\""),
              std::string::npos)
        << metrics;
    EXPECT_NE(
        metrics.find("tna_delivery_payloads_sent_total{" + id + "} " + std::to_string(n) + "\n"),
        std::string::npos)
        << metrics;
  }
}

// A remote write receiver that takes the push and never answers does not hold the page's
// snapshot back: the collection is published before the push.
TEST_F(DashboardTest, SilentRemoteWriteReceiverDoesNotHoldTheSnapshot) {
  HttpServer receiver([](const RecordedRequest&) { return Reply{.never_answer = true}; });
  auto cfg = Config("");
  cfg.Export.RemoteWrite = config::RemoteWriteConfig{.URL = receiver.url() + "/api/v1/write"};
  cfg.Target.TCP = {{.Name = "closed", .Host = "127.0.0.1", .Port = tna::testing::ClosedPort()}};
  Start(cfg, false);
  ASSERT_TRUE(Eventually([&] { return !receiver.requests().empty(); }));
  // The push is under way and held; the first collection is already on the page.
  EXPECT_EQ(Snapshot(port)["collection"], 1);
  EXPECT_NE(Fetch(port, http::verb::get, "/metrics").body.find("tna_probe_success{"),
            std::string::npos);
}

TEST_F(DashboardTest, AllInterfacesListenerKeepsAnyHost) {
  Start(Config(), false, "");
  Answer a = Fetch(port, http::verb::get, "/api/snapshot", "evil.example:" + std::to_string(port));
  EXPECT_EQ(a.status, 200);
  EXPECT_NE(a.body.find("\"payload\""), std::string::npos);
}

TEST_F(DashboardTest, StopReturnsAtOnceWithAConnectionOpenAndACollectionRunning) {
  Gate gate;
  auto cfg = Config();
  cfg.Target.HTTP = {{.Name = "gate", .URL = gate.url()}};
  Start(cfg, false);
  ASSERT_TRUE(gate.WaitArrived(1));  // a collection is under way

  asio::io_context io;
  tcp::socket held = Connect(io, port);
  beast::flat_buffer buffer;
  EXPECT_EQ(Exchange(held, buffer, http::verb::get, "/", "127.0.0.1").status, 200);  // kept alive

  ctx.Cancel();
  ASSERT_EQ(run.wait_for(60s), std::future_status::ready);
  EXPECT_FALSE(run.get());

  boost::system::error_code ec;
  tcp::socket fresh(io);
  fresh.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
  EXPECT_EQ(ec, asio::error::connection_refused);

  ec = ReadUntilClosed(held);
  EXPECT_TRUE(ec == asio::error::eof || ec == asio::error::connection_reset) << ec.message();
}

TEST_F(DashboardTest, OnlyReadingHeadersIsTimed) {
  Start(Config(), false);
  asio::io_context io;
  tcp::socket idle = Connect(io, port);
  beast::flat_buffer buffer;
  EXPECT_EQ(Exchange(idle, buffer, http::verb::get, "/api/snapshot", "127.0.0.1").status, 200);

  // Headers that never end: the server drops the connection without an answer.
  tcp::socket slow = Connect(io, port);
  asio::write(slow, asio::buffer(std::string("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n")));
  std::string received;
  boost::system::error_code ec = ReadUntilClosed(slow, &received);
  EXPECT_EQ(ec, asio::error::eof) << ec.message();
  EXPECT_EQ(received, "");

  // The kept-alive connection has been idle longer than that and still answers.
  EXPECT_EQ(Exchange(idle, buffer, http::verb::get, "/api/snapshot", "127.0.0.1").status, 200);
}

// The page's next request gets through a full house of kept-alive connections, which give up
// their places oldest first.
TEST_F(DashboardTest, HoldsAtMostTheDocumentedNumberOfConnections) {
  Start(Config(), false);
  asio::io_context io;
  std::vector<tcp::socket> held;
  beast::flat_buffer buffer;
  for (size_t i = 0; i < kMaxConnections; ++i) {
    held.push_back(Connect(io, port));
    ASSERT_EQ(Exchange(held.back(), buffer, http::verb::get, "/api/snapshot", "127.0.0.1").status,
              200u);
  }
  EXPECT_EQ(Fetch(port, http::verb::get, "/api/snapshot").status, 200u);
  EXPECT_EQ(ReadUntilClosed(held.front()), asio::error::eof);
  EXPECT_TRUE(StillOpen(held[1]));
  EXPECT_EQ(Exchange(held.back(), buffer, http::verb::get, "/api/snapshot", "127.0.0.1").status,
            200u);
}

// Another program on the port (9090 is also Prometheus's): collections and deliveries go on,
// the listener tries again and serves as soon as the port is free, with one line for each.
TEST_F(DashboardTest, TakenPortIsTriedAgainWhileCollectionsGoOn) {
  StderrCapture err;
  HttpServer collector([](const RecordedRequest&) { return Reply{.status = 202}; });
  asio::io_context io;
  auto busy =
      std::make_unique<tcp::acceptor>(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  port = busy->local_endpoint().port();
  const std::string addr = "127.0.0.1:" + std::to_string(port);
  server = New(agent::Agent::New(Config(collector.url())), std::chrono::seconds(1), true);
  run =
      std::async(std::launch::async, [s = server.get(), c = ctx, addr] { return s->Run(c, addr); });

  EXPECT_TRUE(Eventually([&] {
    return server->Snapshot()->state.Collection >= 3 && collector.requests().size() >= 3;
  })) << "collections stopped while the port was taken";
  ASSERT_NE(run.wait_for(0s), std::future_status::ready) << "Run ended: " << run.get().text();

  busy.reset();
  EXPECT_TRUE(Eventually([&] {
    asio::io_context client;
    tcp::socket socket(client);
    boost::system::error_code ec;
    socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
    return !ec;
  })) << "the freed port is not served";
  EXPECT_EQ(Fetch(port, http::verb::get, "/").status, 200u);
  EXPECT_GE(Snapshot(port)["collection"].get<int64_t>(), 3);

  const std::string log = err.Take();
  const std::string cannot = "local dashboard cannot listen: listen tcp " + addr +
                             ": bind: address already in use; trying again every 1 s\n";
  const std::string listening = "local dashboard listening on http://" + addr + "\n";
  EXPECT_EQ(Count(log, cannot), 1u) << log;
  EXPECT_EQ(Count(log, listening), 1u) << log;
  EXPECT_LT(log.find(cannot), log.find(listening)) << log;
}

// The page's snapshot keeps the provider when the service, past its limit, answers 429 to the
// lookup a new local address made.
TEST_F(DashboardTest, SnapshotKeepsTheProviderThroughA429) {
  tna::testing::IPInfoService service(2);
  auto cfg = Config();
  cfg.InternetInfo.URL = service.url();
  Start(cfg, false);
  auto snap = WaitForCollection(1);
  EXPECT_EQ(snap["payload"]["system"]["internet"]["isp"], tna::testing::IPInfoService::kISP);
  // Another PC behind the same address takes the last request of the window.
  auto other = cfg;
  other.History.Enabled = false;
  (void)agent::Agent::New(other).Collect(ctx);
  ASSERT_EQ(service.requests(), 2);

  tna::testing::LocalAddress added("tnadash0", "10.78.0.2/24");
  ASSERT_EQ(added.problem(), "");
  ASSERT_TRUE(Eventually([&] { return service.requests() == 3; }));
  snap = WaitForCollection(snap["collection"].get<int64_t>() + 2);
  const nlohmann::json internet = snap["payload"]["system"]["internet"];
  EXPECT_EQ(internet["public_ip"], tna::testing::IPInfoService::kPublicIP) << internet;
  EXPECT_EQ(internet["isp"], tna::testing::IPInfoService::kISP) << internet;
  EXPECT_EQ(internet["error"], "public IP lookup returned status 429") << internet;
  EXPECT_EQ(service.requests(), 3);
}

// An address that can never be listened on is the one error: nothing is collected.
TEST_F(DashboardTest, UnreadableAddressIsReturned) {
  server = New(agent::Agent::New(Config()), std::chrono::seconds(1), false);
  EXPECT_EQ(server->Run(ctx, "127.0.0.1").text(),
            "listen tcp: address 127.0.0.1: missing port in address");
  EXPECT_EQ(server->Snapshot()->state.Collection, 0);
}

}  // namespace
}  // namespace tna::dashboard::testing

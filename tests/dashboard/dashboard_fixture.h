#pragma once

// Helpers for the dashboard tests: a small HTTP client, a server run on its own thread, and a
// collection gate that holds the agent's collection inside an HTTP probe until released.

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include "agent/agent.h"
#include "base/context.h"
#include "dashboard/server.h"
#include "support/gtest/test_name.h"
#include "support/http_server.h"
#include "support/netns.h"
#include "support/ports.h"
#include "support/token.h"
#include "support/wait.h"

namespace tna::dashboard::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace fs = std::filesystem;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using tna::testing::Eventually;
using tna::testing::FreePort;

using tna::testing::kToken;

struct Answer {
  unsigned status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;

  bool Has(const std::string& name) const { return headers.count(name) > 0; }
  std::string Header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

// Sends one request on `socket` and reads the answer.
inline Answer Exchange(tcp::socket& socket, beast::flat_buffer& buffer, http::verb method,
                       const std::string& target, const std::string& host) {
  http::request<http::string_body> req(method, target, 11);
  if (!host.empty()) req.set(http::field::host, host);
  if (method == http::verb::post || method == http::verb::put) {
    req.body() = "{}";
    req.prepare_payload();
  }
  http::write(socket, req);
  http::response_parser<http::string_body> parser;
  parser.body_limit(16 << 20);
  parser.skip(method == http::verb::head);
  http::read(socket, buffer, parser);
  Answer a;
  a.status = parser.get().result_int();
  for (const auto& f : parser.get()) {
    std::string name(f.name_string());
    for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    a.headers[name] = std::string(f.value());
  }
  a.body = parser.get().body();
  return a;
}

inline tcp::socket Connect(asio::io_context& io, uint16_t port) {
  tcp::socket socket(io);
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  return socket;
}

// One request on a fresh connection; the Host header is "127.0.0.1:<port>" unless given.
inline Answer Fetch(uint16_t port, http::verb method, const std::string& target,
                    std::string host = "") {
  asio::io_context io;
  auto socket = Connect(io, port);
  beast::flat_buffer buffer;
  if (host.empty()) host = "127.0.0.1:" + std::to_string(port);
  return Exchange(socket, buffer, method, target, host);
}

inline nlohmann::json Snapshot(uint16_t port) {
  return nlohmann::json::parse(Fetch(port, http::verb::get, "/api/snapshot").body);
}

// Reads `socket` until the server ends the connection and returns what ended the reading
// (eof, or a reset), appending what arrived before to `received`; gives up after a generous
// bound with would_block.
inline boost::system::error_code ReadUntilClosed(tcp::socket& socket,
                                                 std::string* received = nullptr) {
  socket.non_blocking(true);
  boost::system::error_code ec;
  Eventually([&] {
    std::array<char, 256> b;
    size_t n = socket.read_some(asio::buffer(b), ec);
    if (received) received->append(b.data(), n);
    return ec && ec != asio::error::would_block;
  });
  return ec;
}

// Nothing has come from the server on `socket` and it is still up, at this moment.
inline bool StillOpen(tcp::socket& socket) {
  socket.non_blocking(true);
  boost::system::error_code ec;
  std::array<char, 16> b;
  socket.read_some(asio::buffer(b), ec);
  socket.non_blocking(false);
  return ec == asio::error::would_block;
}

// An HTTP target whose requests wait until the test lets them through, so a collection can
// be held at a known point.
class Gate {
 public:
  Gate() : server_([this](const tna::testing::RecordedRequest&) { return Pass(); }) {}
  ~Gate() {
    Open();
    server_.Stop();
  }

  std::string url() const { return server_.url() + "/gate"; }
  // Lets `n` waiting or future requests through.
  void Release(int n = 1) {
    std::lock_guard lock(mu_);
    permits_ += n;
    cv_.notify_all();
  }
  // Lets every request through from now on.
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  // Waits until `n` requests have arrived in all.
  bool WaitArrived(int n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, 60s, [&] { return arrived_ >= n; });
  }

 private:
  tna::testing::Reply Pass() {
    std::unique_lock lock(mu_);
    ++arrived_;
    cv_.notify_all();
    // The probe gives up after its own time limit; by then the test has failed anyway.
    cv_.wait_for(lock, 30s, [&] { return open_ || permits_ > 0; });
    if (permits_ > 0) --permits_;
    return tna::testing::Reply{.status = 200, .body = "ok"};
  }

  std::mutex mu_;
  std::condition_variable cv_;
  int arrived_ = 0;
  int permits_ = 0;
  bool open_ = false;
  tna::testing::HttpServer server_;
};

class DashboardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TNA_REQUIRE_ISOLATED_NETWORK();
    dir = tna::testing::FreshTestPath("dashboard");
    fs::create_directories(dir);
  }

  void TearDown() override {
    ctx.Cancel();
    if (run.valid()) run.wait();
    // The collect thread holds its own reference until its loop has returned.
    if (server) {
      EXPECT_TRUE(Eventually([&] { return server.use_count() == 1; }))
          << "collect loop still running";
    }
    server.reset();
    fs::remove_all(dir);
  }

  config::Config Config(const std::string& collectorURL = "") {
    config::Config cfg;
    cfg.Agent = {.ID = "dash-agent",
                 .Name = "Dash <&> test",
                 .IntervalSeconds = 1,
                 .CachePath = (dir / "cache.jsonl").string()};
    if (!collectorURL.empty()) cfg.Server = {.URL = collectorURL, .Token = kToken};
    return cfg;
  }

  // Starts Run on <host>:<free port> and waits until it answers on 127.0.0.1.
  void Start(const config::Config& cfg, bool sendAPI, const std::string& host = "127.0.0.1") {
    server = New(agent::Agent::New(cfg), std::chrono::seconds(cfg.Agent.IntervalSeconds), sendAPI);
    port = FreePort();
    std::string addr = host + ":" + std::to_string(port);
    // A plain pointer: the test's own reference is the one TearDown counts on.
    run = std::async(std::launch::async,
                     [s = server.get(), c = ctx, addr] { return s->Run(c, addr); });
    ASSERT_TRUE(Eventually([&] {
      asio::io_context io;
      tcp::socket socket(io);
      boost::system::error_code ec;
      socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
      return !ec || run.wait_for(0s) == std::future_status::ready;
    }));
    ASSERT_NE(run.wait_for(0s), std::future_status::ready)
        << "Run ended early: " << run.get().text();
  }

  // Waits until the snapshot shows collection `n` or later, and returns it.
  nlohmann::json WaitForCollection(int64_t n) {
    nlohmann::json snap;
    EXPECT_TRUE(Eventually([&] {
      snap = Snapshot(port);
      return snap["collection"].get<int64_t>() >= n;
    })) << "collection "
        << n << " never came";
    return snap;
  }

  base::Context ctx = base::Context::Background().WithCancel();
  std::shared_ptr<Server> server;
  std::future<base::Error> run;
  uint16_t port = 0;
  fs::path dir;
};

}  // namespace tna::dashboard::testing

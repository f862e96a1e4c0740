// A flush of the backlog through the real API client to a collector on 127.0.0.1 in this
// process. The client's shared transport should carry every payload over one connection.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <thread>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "api/client.h"
#include "cache/queue.h"
#include "fixture.h"
#include "support/token.h"

namespace tna::bench {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// Answers every request with 200 and an empty body, keeping connections open.
class LoopbackCollector {
 public:
  LoopbackCollector() : acceptor_(ioc_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    Accept();
    thread_ = std::thread([this] { ioc_.run(); });
  }
  ~LoopbackCollector() {
    ioc_.stop();
    thread_.join();
  }
  std::string url() const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port());
  }
  int connections() const { return connections_.load(); }
  int64_t requests() const { return requests_.load(); }

 private:
  struct Session : std::enable_shared_from_this<Session> {
    Session(tcp::socket s, LoopbackCollector* c) : socket(std::move(s)), owner(c) {}
    void Read() {
      req = {};
      http::async_read(socket, buffer, req,
                       [self = shared_from_this()](beast::error_code ec, size_t) {
                         if (!ec) self->Answer();
                       });
    }
    void Answer() {
      ++owner->requests_;
      res = {};
      res.result(http::status::ok);
      res.version(req.version());
      res.keep_alive(req.keep_alive());
      res.content_length(0);
      http::async_write(socket, res, [self = shared_from_this()](beast::error_code ec, size_t) {
        if (!ec && self->res.keep_alive()) self->Read();
      });
    }
    tcp::socket socket;
    LoopbackCollector* owner;
    beast::flat_buffer buffer;
    http::request<http::string_body> req;
    http::response<http::empty_body> res;
  };

  void Accept() {
    acceptor_.async_accept([this](beast::error_code ec, tcp::socket s) {
      if (ec) return;
      ++connections_;
      std::make_shared<Session>(std::move(s), this)->Read();
      Accept();
    });
  }

  asio::io_context ioc_;
  tcp::acceptor acceptor_;
  std::thread thread_;
  std::atomic<int> connections_{0};
  std::atomic<int64_t> requests_{0};
};

void BM_FlushToLoopbackCollector(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  LoopbackCollector collector;
  const api::Client client = api::Client::NewClient(collector.url() + "/", tna::testing::kToken);
  ScratchDir dir("tna-cache-bench");
  const std::string path = dir.File("agent-cache.jsonl");
  const std::string content = CacheContent(n);
  cache::Queue q(path);
  const auto ctx = base::Context::Background();
  auto send = [&](const base::Context& c, const model::Payload& p) { return client.Send(c, p); };
  for (auto _ : state) {
    state.PauseTiming();
    WriteText(path, content);
    state.ResumeTiming();
    auto [sent, err] = q.Flush(ctx, send);
    if (sent != n || err) {
      state.SkipWithError(("flush sent " + std::to_string(sent) + ": " + err.text()).c_str());
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["connections"] = collector.connections();
  state.counters["requests"] = static_cast<double>(collector.requests());
}
BENCHMARK(BM_FlushToLoopbackCollector)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

// One send to a loopback port that refuses connections: what each cached record costs the
// transport in an offline cycle.
void BM_SendRefused(benchmark::State& state) {
  asio::io_context ioc;
  tcp::acceptor probe(ioc, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  const auto port = probe.local_endpoint().port();
  probe.close();
  const api::Client client =
      api::Client::NewClient("http://127.0.0.1:" + std::to_string(port), tna::testing::kToken);
  const model::Payload p = SamplePayload(1);
  const auto ctx = base::Context::Background();
  for (auto _ : state) {
    if (!client.Send(ctx, p)) {
      state.SkipWithError("the send did not fail");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SendRefused)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tna::bench

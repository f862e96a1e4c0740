#pragma once

// A real Prometheus (Debian's) for the tests of the exports, on loopback inside the test's
// network namespace: it scrapes one agent's dashboard port and takes remote write.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "net/http_client.h"
#include "support/http_server.h"
#include "support/ports.h"
#include "support/subprocess.h"
#include "support/wait.h"

namespace tna::export_::testing {

namespace fs = std::filesystem;
using json = nlohmann::json;
using tna::testing::HttpServer;
using tna::testing::Program;
using namespace std::chrono_literals;

inline const std::string kPrometheus = "/usr/bin/prometheus";
using tna::testing::FreePort;

// Waits on Prometheus (its start, its 1 s scrapes and rule evaluations, the samples it stored)
// get a longer bound than the kit's default; each poll is an HTTP query.
inline constexpr std::chrono::seconds kPatience{90};
inline constexpr std::chrono::milliseconds kPoll{100};

inline std::string Get(const std::string& url) {
  net::HttpRequest req;
  req.url = url;
  req.timeout = 10s;
  req.body_mode = net::BodyMode::kCollect;
  req.body_limit = 64 << 20;
  net::HttpResult r = net::HttpDo(base::Context::Background(), req);
  return r.error || r.status != 200 ? "" : r.body;
}

inline std::string QueryEscape(std::string_view s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

// One Prometheus for the whole test program: a short scrape interval on the agent's dashboard
// port, the remote write receiver on, storage in a folder of its own. Stop and Start keep the
// storage and the port.
class Prometheus {
 public:
  // `rule_files` are loaded and evaluated every second.
  explicit Prometheus(const std::vector<std::string>& rule_files = {})
      : dir_(fs::path(::testing::TempDir()) / ("prometheus-" + std::to_string(getpid()))) {
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "data");
    port_ = FreePort();
    agent_port_ = FreePort();
    std::ofstream config(dir_ / "prometheus.yml");
    config << "global:\n"
              "  scrape_interval: 1s\n"
              "  scrape_timeout: 1s\n"
              "  evaluation_interval: 1s\n";
    if (!rule_files.empty()) config << "rule_files:\n";
    for (const auto& f : rule_files) config << "  - '" << f << "'\n";
    config << "scrape_configs:\n"
              "  - job_name: tna\n"
              "    static_configs:\n"
              "      - targets: ['127.0.0.1:"
           << agent_port_ << "']\n";
  }
  ~Prometheus() {
    Stop();
    fs::remove_all(dir_);
  }

  bool Start() {
    process_ = std::make_unique<Program>(
        std::vector<std::string>{kPrometheus, "--config.file=" + (dir_ / "prometheus.yml").string(),
                                 "--storage.tsdb.path=" + (dir_ / "data").string(),
                                 "--web.listen-address=127.0.0.1:" + std::to_string(port_),
                                 "--web.enable-remote-write-receiver"},
        dir_.string());
    return tna::testing::Eventually([&] { return !Get(url() + "/-/ready").empty(); }, kPatience,
                                    kPoll);
  }
  void Stop() {
    if (!process_) return;
    process_->Signal(SIGTERM);
    process_->Wait(60s);
    log_ += process_->ErrSoFar();
    process_.reset();
  }

  // Its log lines of every run so far.
  std::string Log() const { return log_ + (process_ ? process_->ErrSoFar() : ""); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  uint16_t agent_port() const { return agent_port_; }

  // The "data.result" of an instant query, or null when the query failed.
  json Query(const std::string& promql) const {
    std::string body = Get(url() + "/api/v1/query?query=" + QueryEscape(promql));
    if (body.empty()) return nullptr;
    json j = json::parse(body);
    return j["status"] == "success" ? j["data"]["result"] : json();
  }

 private:
  fs::path dir_;
  uint16_t port_ = 0;
  uint16_t agent_port_ = 0;
  std::unique_ptr<Program> process_;
  std::string log_;
};

}  // namespace tna::export_::testing

#pragma once

// What the agent's tests share: a folder and a cache file of the test's own, payloads known by
// their agent name, and a collector where nothing listens.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "agent/agent.h"
#include "cache/queue.h"
#include "config/config.h"
#include "model/payload.h"
#include "model/payload_decoder.h"
#include "support/files.h"
#include "support/gtest/test_name.h"
#include "support/netns.h"
#include "support/ports.h"
#include "support/token.h"

namespace tna::agent::testing {

using tna::testing::kToken;

// A payload of "test-agent" named `name`, stamped now, without results.
inline model::Payload Named(const std::string& name) {
  model::Payload p;
  p.AgentID = "test-agent";
  p.AgentName = name;
  p.Timestamp = model::Time::NowUTC();
  p.Results = std::vector<model::Result>{};
  return p;
}

// In the loopback-only network, with `dir` (named after `prefix` and the test, gone after it)
// and the cache file `cache` in it, neither made yet.
class AgentTest : public ::testing::Test {
 protected:
  explicit AgentTest(std::string prefix) : prefix_(std::move(prefix)) {}

  void SetUp() override {
    TNA_REQUIRE_ISOLATED_NETWORK();
    dir = tna::testing::FreshTestPath(prefix_);
    cache = (dir / "cache.jsonl").string();
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }

  // Agent `id` named `name`, collecting every `interval` seconds into `cache` and delivering to
  // `url` with `token`.
  config::Config AgentConfig(const std::string& id, const std::string& name, const std::string& url,
                             const std::string& token = kToken, int64_t interval = 60) const {
    config::Config cfg;
    cfg.Agent = {.ID = id, .Name = name, .IntervalSeconds = interval, .CachePath = cache};
    cfg.Server = {.URL = url, .Token = token};
    return cfg;
  }
  // Queues payloads named `names` in `cache`, in order.
  void Seed(const std::vector<std::string>& names) const {
    cache::Queue q(cache);
    for (const auto& n : names) ASSERT_FALSE(q.Enqueue(Named(n)));
  }
  // The agent names of the cache file's records, in order.
  std::vector<std::string> NamesCached() const {
    std::vector<std::string> out;
    std::ifstream in(cache);
    for (std::string line; std::getline(in, line);) {
      if (auto p = model::DecodePayload(line)) out.push_back(p->AgentName);
    }
    return out;
  }
  std::string ReadCache() const { return tna::testing::Slurp(cache); }
  // A collector URL where nothing listens.
  static std::string Down() {
    return "http://127.0.0.1:" + std::to_string(tna::testing::ClosedPort());
  }

  base::Context ctx = base::Context::Background();
  std::filesystem::path dir;
  std::string cache;

 private:
  std::string prefix_;
};

}  // namespace tna::agent::testing

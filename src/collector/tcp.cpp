/*
 * Measures how long a TCP connection to each target takes to open, one target after another in the
 * order given. Each target yields one result: a failed dial carries its error text and the time
 * spent until it failed.
 */
#include <chrono>
#include <string>

#include "collector/probes.h"
#include "collector/util.h"
#include "net/dial.h"

namespace tna::collector {

namespace {
constexpr auto kDialTimeout = std::chrono::seconds(5);
}

std::vector<model::Result> TCP(const base::Context& ctx,
                               const std::vector<config::TCPTarget>& targets) {
  std::vector<model::Result> results;
  results.reserve(targets.size());
  for (const auto& target : targets) {
    // The host goes in as written: an IPv6 address needs its brackets in the configuration.
    const std::string address = target.Host + ":" + std::to_string(target.Port);
    const auto start = std::chrono::steady_clock::now();
    auto conn = net::DialTCP(ctx, address, kDialTimeout);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    // Closed after the clock is read, so that closing adds nothing to the measured time.
    if (conn) conn->Close();

    model::Result r;
    r.Type = "tcp";
    r.Name = target.Name;
    r.Target = address;
    r.Success = conn.has_value();
    r.ConnectTimeMS = milliseconds(elapsed);
    if (!conn) r.Error = conn.error().text();
    results.push_back(std::move(r));
  }
  return results;
}

}  // namespace tna::collector

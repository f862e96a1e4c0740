#include <chrono>

#include "collector/probes.h"
#include "collector/util.h"
#include "net/resolver.h"

namespace tna::collector {

namespace {
constexpr auto kDNSTimeout = std::chrono::seconds(5);
}

std::vector<model::Result> DNS(const base::Context& ctx,
                               const std::vector<config::DNSTarget>& targets) {
  std::vector<model::Result> results;
  results.reserve(targets.size());
  for (const auto& target : targets) {
    const auto start = std::chrono::steady_clock::now();
    auto addresses = net::LookupHost(ctx.WithTimeout(kDNSTimeout), target.Host);
    const auto elapsed = std::chrono::steady_clock::now() - start;

    model::Result r;
    r.Type = "dns";
    r.Name = target.Name;
    r.Target = target.Host;
    r.Success = addresses.has_value();
    r.ResponseTimeMS = milliseconds(elapsed);
    if (!addresses) {
      r.Error = addresses.error().text();
    } else if (!addresses->empty()) {
      r.ResolvedAddress = addresses->front();
    }
    results.push_back(std::move(r));
  }
  return results;
}

}  // namespace tna::collector

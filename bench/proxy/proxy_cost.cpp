// CPU of choosing the proxies of one collection: the URLs a collection with five HTTP
// targets, a speed test, the public-address lookup and a delivery requests, each chosen once
// per collection, as the agent does. The first collection resolves (on Windows: the user's
// settings, the script fetched and evaluated by WinHTTP); the next ones meet the answers kept
// for a while. Prints the process's CPU time (user + system) per collection.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "bench/process_cpu.h"
#include "net/proxy.h"

namespace {

const std::vector<std::pair<std::string, std::string>> kUrls = {
    {"https://www.example.com/", "www.example.com"},
    {"https://intranet.corp.example/health", "intranet.corp.example"},
    {"http://portal.dept17.corp.example/", "portal.dept17.corp.example"},
    {"https://cdn.example.net/status", "cdn.example.net"},
    {"http://10.20.30.40/", "10.20.30.40"},
    {"https://speed.example.org/100MB.bin", "speed.example.org"},
    {"https://api.ipify.example/?format=json", "api.ipify.example"},
    {"https://collector.example.com/api/v1/agent/metrics", "collector.example.com"},
};

}  // namespace

int main(int argc, char** argv) {
  const int collections = argc > 1 ? std::atoi(argv[1]) : 100;
  if (argc > 2) tna::net::SetProxy(argv[2]);
  const tna::base::Context ctx = tna::base::Context::Background();
  std::vector<double> cost;
  std::string first_choice;
  for (int c = 0; c < collections; ++c) {
    const double t0 = tna::bench::ProcessCpuMicros();
    for (const auto& [url, host] : kUrls) {
      tna::net::ProxyChoice choice = tna::net::ChooseProxy(ctx, url, host);
      if (c == 0 && first_choice.empty())
        first_choice = choice.url.empty() ? "direct " + choice.fallback : choice.url;
    }
    cost.push_back(tna::bench::ProcessCpuMicros() - t0);
  }
  std::vector<double> rest(cost.begin() + 1, cost.end());
  std::sort(rest.begin(), rest.end());
  std::printf("urls_per_collection=%zu first_collection_cpu_us=%.0f", kUrls.size(), cost[0]);
  if (!rest.empty()) {
    double sum = 0;
    for (double r : rest) sum += r;
    std::printf(" later_collections=%zu later_mean_cpu_us=%.1f later_max_cpu_us=%.0f", rest.size(),
                sum / rest.size(), rest.back());
  }
  std::printf(" first_choice=%s\n", first_choice.c_str());
  return 0;
}

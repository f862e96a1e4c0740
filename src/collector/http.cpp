#include <chrono>

#include "base/url.h"
#include "collector/probes.h"
#include "collector/util.h"
#include "net/http_client.h"

namespace tna::collector {

namespace {
constexpr auto kHTTPTimeout = std::chrono::seconds(10);
}

std::vector<model::Result> HTTP(const base::Context& ctx,
                                const std::vector<config::HTTPTarget>& targets) {
  std::vector<model::Result> results;
  results.reserve(targets.size());
  for (const auto& target : targets) {
    model::Result r;
    r.Type = "http";
    r.Name = target.Name;
    r.Target = target.URL;

    // A URL that cannot be parsed never becomes a request: no times, no status.
    if (auto parsed = base::ParseURL(target.URL); !parsed) {
      r.Error = parsed.error().text();
      results.push_back(std::move(r));
      continue;
    }

    net::HttpRequest req;
    req.url = target.URL;
    req.timeout = kHTTPTimeout;
    req.body_mode = net::BodyMode::kNone;  // status line and headers only

    const auto start = std::chrono::steady_clock::now();
    net::HttpResult res = net::HttpDo(ctx.WithTimeout(kHTTPTimeout), req);
    const auto elapsed = std::chrono::steady_clock::now() - start;

    r.Success = !res.error;
    r.ConnectTimeMS = milliseconds(res.connect_time);
    r.TotalTimeMS = milliseconds(elapsed);
    if (res.error) r.Error = res.error.text();
    // An answer decides by its status, even beside an error (the redirect limit).
    if (res.has_response) {
      r.HTTPStatusCode = res.status;
      r.Success = res.status >= 200 && res.status <= 399;
    }
    results.push_back(std::move(r));
  }
  return results;
}

}  // namespace tna::collector

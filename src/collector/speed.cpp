#include "collector/speed.h"

#include <algorithm>

#include "base/url.h"
#include "collector/probes.h"
#include "collector/speed_latency.h"
#include "collector/util.h"

namespace tna::collector {

namespace {
constexpr auto kSpeedTimeout = std::chrono::seconds(30);

bool GoodStatus(int status) { return status >= 200 && status <= 399; }
}  // namespace

double throughputMbps(int64_t bytesRead, std::chrono::nanoseconds elapsed) {
  if (bytesRead <= 0 || elapsed.count() <= 0) return 0;
  // Whole seconds plus the nanoseconds left over, so long runs keep full precision.
  const auto whole = std::chrono::duration_cast<std::chrono::seconds>(elapsed);
  const double seconds =
      static_cast<double>(whole.count()) + static_cast<double>((elapsed - whole).count()) / 1e9;
  return static_cast<double>(bytesRead) * 8 / 1'000'000 / seconds;
}

std::string speedKind(const std::string& kind) { return kind.empty() ? "internet" : kind; }

int statusCode(const net::HttpResult& resp) { return resp.has_response ? resp.status : 0; }

std::vector<model::Result> Speed(const base::Context& ctx,
                                 const std::vector<config::SpeedTarget>& targets) {
  std::vector<model::Result> results;
  results.reserve(targets.size());
  for (const auto& target : targets) {
    model::Result r;
    r.Type = "speed";
    r.Name = target.Name;
    r.Target = target.URL;
    r.SpeedKind = speedKind(target.Kind);

    if (auto parsed = base::ParseURL(target.URL); !parsed) {
      r.Error = parsed.error().text();
      results.push_back(std::move(r));
      continue;
    }

    net::HttpRequest req;
    req.url = target.URL;
    req.timeout = kSpeedTimeout;  // covers the body too
    // The body streams through the client's fixed buffer and is counted, never kept.
    req.body_mode = net::BodyMode::kDiscard;
    // A negative limit reads nothing rather than wrapping to a huge one.
    const int64_t limit =
        target.MaxBytes == 0 ? kDefaultSpeedBytes : std::max<int64_t>(target.MaxBytes, 0);
    req.body_limit = static_cast<uint64_t>(limit);

    // Latency just before the download and while it runs; outside the download's own time.
    SpeedLatency latency(ctx, target.URL);
    latency.SampleIdle();
    req.on_body_start = [&latency] { latency.BodyStarted(); };

    const auto start = std::chrono::steady_clock::now();
    net::HttpResult res = net::HttpDo(ctx.WithTimeout(kSpeedTimeout), req);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    latency.Stop();

    if (res.error) {
      r.Error = res.error.text();
      r.TotalTimeMS = milliseconds(elapsed);
      r.HTTPStatusCode = statusCode(res);
      results.push_back(std::move(r));
      continue;
    }

    const auto bytes = static_cast<int64_t>(res.body_bytes);
    r.Success = !res.body_error && GoodStatus(res.status) && bytes > 0;
    r.TotalTimeMS = milliseconds(elapsed);
    r.HTTPStatusCode = res.status;
    r.BytesTransferred = bytes;
    r.ThroughputMbps = throughputMbps(bytes, elapsed);
    if (res.body_error) r.Error = res.body_error.text();
    if (!GoodStatus(res.status)) {
      r.Success = false;
      r.Error = "HTTP " + res.status_text;
    }
    if (bytes == 0 && r.Error.empty()) {
      r.Success = false;
      r.Error = "no bytes downloaded";
    }
    // Latency under load means something only beside a download that counts.
    if (r.Success) SetLatencyFigures(latency.samples(), r);
    results.push_back(std::move(r));
  }
  return results;
}

}  // namespace tna::collector

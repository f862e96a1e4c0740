#include "collector/internet_lookup.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "collector/internet.h"

namespace tna::collector {

namespace {

using std::chrono::seconds;

constexpr std::chrono::minutes kRefresh{10};

uint64_t Fnv1a(std::string_view s, uint64_t h = 14695981039346656037ull) {
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// Where the key falls in [0, 1): the same for an agent every time, spread over a fleet. The
// digest is mixed first, so that keys differing in their last character land apart.
double SpreadOf(std::string_view key) {
  uint64_t h = Fnv1a(key);
  h = (h ^ (h >> 30)) * 0xbf58476d1ce4e5b9ull;
  h = (h ^ (h >> 27)) * 0x94d049bb133111ebull;
  h ^= h >> 31;
  return static_cast<double>(h >> 11) / static_cast<double>(uint64_t{1} << 53);
}

// The local addresses in any order, and the default gateway.
uint64_t NetworkDigest(const model::Identity& id) {
  std::vector<std::string> ips = id.LocalIPs.value_or(std::vector<std::string>{});
  std::sort(ips.begin(), ips.end());
  uint64_t h = Fnv1a("");
  for (const std::string& ip : ips) h = Fnv1a("\n", Fnv1a(ip, h));
  return Fnv1a(id.DefaultGateway, Fnv1a("|", h));
}

seconds Scaled(seconds s, double by) {
  return seconds(std::llround(static_cast<double>(s.count()) * by));
}

std::string BaseURL(const config::InternetInfoConfig& cfg) {
  std::string url = cfg.URL.empty() ? kIPInfoBaseURL : cfg.URL;
  while (url.ends_with('/')) url.pop_back();
  return url;
}

}  // namespace

InternetLookup::InternetLookup(const config::InternetInfoConfig& cfg, std::string_view spread_key)
    : base_url_(BaseURL(cfg)),
      enabled_(cfg.Enabled),
      spread_(SpreadOf(spread_key)),
      refresh_(Scaled(kRefresh, 0.9 + 0.2 * spread_)) {}

model::InternetInfo InternetLookup::Lookup(const base::Context& ctx,
                                           const model::Identity& identity, Clock::time_point now) {
  if (!enabled_) return {};
  std::lock_guard lock(mu_);
  const uint64_t network = NetworkDigest(identity);
  if (network_ && *network_ != network) {
    // Another network, perhaps another provider: asked at once, our own back-off giving way
    // (its step stays: another failure waits longer still). What the service asked for
    // stands, and until a new answer comes the kept one is shown with its age.
    next_ask_ = now;
  }
  network_ = network;
  if (now < next_ask_ || now < not_before_) return Shown(now);

  ipInfoReply reply = AskIPInfo(ctx, base_url_);
  // A request the stop cut short tells nothing about the service.
  if (reply.stopped) {
    model::InternetInfo info = Shown(now);
    if (!kept_) info.Error = std::move(reply.info.Error);
    return info;
  }
  if (reply.usable) {
    kept_ = Kept{std::move(reply.info.PublicIP), std::move(reply.info.ISP),
                 std::move(reply.info.Org), now};
    last_error_.clear();
    backoff_ = seconds(0);
    next_ask_ = now + refresh_;
  } else {
    last_error_ = std::move(reply.info.Error);
    backoff_ = backoff_ == seconds(0) ? seconds(kFirstBackoff) : std::min(backoff_ * 2, refresh_);
    next_ask_ = now + Scaled(backoff_, 1 + 0.5 * spread_);
    // The service itself is overloaded or limits us: no network change asks it sooner.
    if (reply.status == 429 || reply.status >= 500) not_before_ = std::max(not_before_, next_ask_);
  }
  const auto wait = [&](seconds s) {
    not_before_ = std::max(not_before_, now + std::min<seconds>(s, kLongestWait));
  };
  const ipInfoLimits& limits = reply.limits;
  if (limits.retry_after) wait(*limits.retry_after);
  if (limits.remaining == 0 && limits.window_reset) wait(*limits.window_reset);
  return Shown(now);
}

model::InternetInfo InternetLookup::Shown(Clock::time_point now) const {
  model::InternetInfo info;
  if (kept_) {
    info.PublicIP = kept_->public_ip;
    info.ISP = kept_->isp;
    info.Org = kept_->org;
    info.AgeSeconds = std::chrono::duration_cast<seconds>(now - kept_->at).count();
  }
  info.Error = last_error_;
  return info;
}

}  // namespace tna::collector

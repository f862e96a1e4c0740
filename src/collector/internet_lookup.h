#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "config/config.h"
#include "model/payload.h"

namespace tna::collector {

// When to ask the IP-information service, and what to show in between. Free services of the
// kind allow about 45 requests a minute per public address and ban one that keeps going over,
// and an office puts many PCs behind one address: so the last good answer is kept and shown
// with its age, and the service is asked again only after a while (about 10 minutes, spread
// per agent), at once when the PC's local addresses or default gateway change, and never
// before the service's own Retry-After, or the end of its window (X-Ttl) once no requests are
// left in it (X-Rl: 0). A 429 or 5xx answer backs off: 1 minute, doubling up to the refresh
// period (more when the service asks for more); so does any other failure, which a change of
// the network cuts short. A failed request leaves the kept answer in the record beside its
// error, until an answer replaces both.
//
// The agent owns one and uses it from one collection at a time; it holds the kept answer, a
// digest of the network and a few time points.
class InternetLookup {
 public:
  using Clock = std::chrono::steady_clock;

  // The longest the service's headers can put the next request off.
  static constexpr std::chrono::hours kLongestWait{24};
  static constexpr std::chrono::minutes kFirstBackoff{1};

  // `spread_key` (the agent's identifier) places the agent in the spread of the refresh
  // period, 9 to 11 minutes, and of the back-off, 1 to 1.5 times its step.
  InternetLookup(const config::InternetInfoConfig& cfg, std::string_view spread_key);

  // The internet block of a collection at `now` whose identity is `identity`. Off, it is
  // empty. Otherwise the last good answer with its age (0 when it came just now), if any, and
  // the error of the last request when that one failed.
  model::InternetInfo Lookup(const base::Context& ctx, const model::Identity& identity,
                             Clock::time_point now);

  // Between two requests while the network stays the same.
  std::chrono::seconds refresh() const { return refresh_; }

 private:
  struct Kept {
    std::string public_ip, isp, org;
    Clock::time_point at;
  };
  model::InternetInfo Shown(Clock::time_point now) const;

  const std::string base_url_;
  const bool enabled_;
  const double spread_;  // 0 to 1, from the spread key
  const std::chrono::seconds refresh_;

  std::mutex mu_;
  std::optional<Kept> kept_;
  std::optional<uint64_t> network_;  // digest of the local addresses and default gateway
  Clock::time_point next_ask_{};     // our own schedule: the refresh, or a back-off
  Clock::time_point not_before_{};   // what the service asked for
  std::chrono::seconds backoff_{0};  // the last back-off step, 0 after a good answer
  std::string last_error_;
};

}  // namespace tna::collector

#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "model/payload.h"

// The public address and provider, from the IP-information service: one request and what its
// answer says. When to ask is internet_lookup.h's.
namespace tna::collector {

inline constexpr const char* kIPInfoBaseURL = "http://ip-api.com";

// The keys asked of the IP-information service.
struct ipInfoAnswer {
  std::string status, message, query, isp, org;
};
// Decodes the first JSON value of the service's answer.
base::Expected<ipInfoAnswer> DecodeIPInfoAnswer(const std::string& body);

// How long the service asked not to be asked again, from its answer's headers.
struct ipInfoLimits {
  // Retry-After, in seconds or as an HTTP date.
  std::optional<std::chrono::seconds> retry_after;
  // X-Rl: requests left in the current window; X-Ttl: seconds until the window starts again.
  std::optional<int64_t> remaining;
  std::optional<std::chrono::seconds> window_reset;
};
// The answer headers the limits are read from.
inline const std::vector<std::string> kIPInfoLimitHeaders = {"Retry-After", "X-Rl", "X-Ttl"};
// Reads the limits; a value that is not a number (or a date) is left out. A date in the past
// waits 0 s; `now` is the wall clock the date is compared with.
ipInfoLimits ReadIPInfoLimits(const std::vector<std::pair<std::string, std::string>>& headers,
                              std::chrono::system_clock::time_point now);

// What one request to the service gave.
struct ipInfoReply {
  // The record the answer alone makes: the address and provider, or the error text.
  model::InternetInfo info;
  // The answer said "success": info holds the address and provider.
  bool usable = false;
  // The answer's HTTP status; 0 when there was no answer.
  int status = 0;
  // The stop ended the request: nothing can be concluded from it.
  bool stopped = false;
  ipInfoLimits limits;
};

// GET <base_url>/json/?fields=status,message,query,isp,org within 4 s. The HTTP status counts
// only when the body is no usable answer: then 429 and 5xx read "public IP lookup returned
// status 429".
ipInfoReply AskIPInfo(const base::Context& ctx, const std::string& base_url);

}  // namespace tna::collector

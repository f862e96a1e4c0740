#include "collector/internet.h"

#include <algorithm>
#include <chrono>
#include <sstream>

#include <nlohmann/json.hpp>

#include "base/strings.h"
#include "net/http_client.h"

namespace tna::collector {

namespace {

constexpr std::chrono::seconds kLookupLimit{4};
// The answer is a few hundred bytes; anything far larger is not the service's answer.
constexpr uint64_t kBodyLimit = 64 * 1024;

}  // namespace

// Missing keys and null values read as empty texts; any other type for one of the five keys
// fails, as does a value that is not an object.
base::Expected<ipInfoAnswer> DecodeIPInfoAnswer(const std::string& body) {
  ipInfoAnswer a;
  try {
    nlohmann::json v;
    std::istringstream in(body);
    in >> v;  // reads one value and leaves what follows it
    if (v.is_null()) return a;
    if (!v.is_object())
      return base::Fail("json: cannot decode " + std::string(v.type_name()) + " into an object");
    const std::pair<const char*, std::string*> keys[] = {{"status", &a.status},
                                                         {"message", &a.message},
                                                         {"query", &a.query},
                                                         {"isp", &a.isp},
                                                         {"org", &a.org}};
    for (const auto& [key, out] : keys) {
      auto it = v.find(key);
      if (it == v.end() || it->is_null()) continue;
      if (!it->is_string()) {
        return base::Fail("json: cannot decode " + std::string(it->type_name()) +
                          " into the text field \"" + key + "\"");
      }
      *out = it->get<std::string>();
    }
  } catch (const nlohmann::json::exception& e) {
    return base::Fail(e.what());
  }
  return a;
}

namespace {

bool IsDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A whole number of seconds or requests; none when it is not one or does not fit.
std::optional<int64_t> Count(std::string_view s) {
  if (!IsDigits(s) || s.size() > 12) return std::nullopt;
  int64_t v = 0;
  for (char c : s) v = v * 10 + (c - '0');
  return v;
}

// An HTTP date in its one current form, "Sun, 06 Nov 1994 08:49:37 GMT".
// Whole seconds, so that the year 9999 fits.
std::optional<std::chrono::sys_seconds> HttpDate(std::string_view s) {
  static constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  if (s.size() != 29 || s[3] != ',' || s[4] != ' ' || s[7] != ' ' || s[11] != ' ' || s[16] != ' ' ||
      s[19] != ':' || s[22] != ':' || s[25] != ' ' || s.substr(26) != "GMT")
    return std::nullopt;
  const auto num = [&](size_t at, size_t n) { return Count(s.substr(at, n)); };
  auto day = num(5, 2), year = num(12, 4), hour = num(17, 2), minute = num(20, 2),
       second = num(23, 2);
  const auto month = std::find(std::begin(kMonths), std::end(kMonths), s.substr(8, 3));
  if (!day || !year || !hour || !minute || !second || month == std::end(kMonths) || *hour > 23 ||
      *minute > 59 || *second > 60)
    return std::nullopt;
  const std::chrono::year_month_day date{
      std::chrono::year(static_cast<int>(*year)),
      std::chrono::month(static_cast<unsigned>(month - std::begin(kMonths) + 1)),
      std::chrono::day(static_cast<unsigned>(*day))};
  if (!date.ok()) return std::nullopt;
  return std::chrono::sys_days(date) + std::chrono::hours(*hour) + std::chrono::minutes(*minute) +
         std::chrono::seconds(*second);
}

}  // namespace

ipInfoLimits ReadIPInfoLimits(const std::vector<std::pair<std::string, std::string>>& headers,
                              std::chrono::system_clock::time_point now) {
  ipInfoLimits limits;
  for (const auto& [name, value] : headers) {
    if (base::EqualFoldASCII(name, "Retry-After")) {
      if (auto n = Count(value)) {
        limits.retry_after = std::chrono::seconds(*n);
      } else if (auto at = HttpDate(value)) {
        const auto from = std::chrono::floor<std::chrono::seconds>(now);
        limits.retry_after = std::max<std::chrono::seconds>(*at - from, std::chrono::seconds(0));
      }
    } else if (base::EqualFoldASCII(name, "X-Rl")) {
      limits.remaining = Count(value);
    } else if (base::EqualFoldASCII(name, "X-Ttl")) {
      if (auto n = Count(value)) limits.window_reset = std::chrono::seconds(*n);
    }
  }
  return limits;
}

ipInfoReply AskIPInfo(const base::Context& ctx, const std::string& base_url) {
  ipInfoReply reply;
  model::InternetInfo& info = reply.info;
  const base::Context lookup = ctx.WithTimeout(kLookupLimit);

  net::HttpRequest req;
  req.method = "GET";
  req.url = base_url + "/json/?fields=status,message,query,isp,org";
  req.body_mode = net::BodyMode::kCollect;
  req.body_limit = kBodyLimit;
  req.answer_headers = kIPInfoLimitHeaders;
  net::HttpResult res = net::HttpDo(lookup, req);
  reply.stopped = static_cast<bool>(ctx.Err());
  if (res.error) {
    info.Error = res.error.text();
    return reply;
  }
  reply.status = res.status;
  reply.limits = ReadIPInfoLimits(res.headers, std::chrono::system_clock::now());

  auto answer = DecodeIPInfoAnswer(res.body);
  if (answer && answer->status == "success") {
    reply.usable = true;
    info.PublicIP = answer->query;
    info.ISP = answer->isp;
    info.Org = answer->org;
    return reply;
  }
  if (res.status == 429 || res.status >= 500) {
    info.Error = "public IP lookup returned status " + std::to_string(res.status);
  } else if (!answer) {
    // A body cut short by the limit or the stop reports why it was cut.
    info.Error = res.body_error ? res.body_error.text() : answer.error().text();
  } else {
    info.Error = answer->message.empty() ? "public IP lookup failed" : answer->message;
  }
  return reply;
}

}  // namespace tna::collector

// The IP-information service's limit headers (Retry-After, X-Rl, X-Ttl), one "name: value"
// a line, which arrive over plain HTTP.
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "check.h"
#include "collector/internet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tna;
  std::string_view text = fuzz::Text(data, size);
  std::vector<std::pair<std::string, std::string>> headers;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  const auto now = std::chrono::sys_days(std::chrono::year(2026) / 3 / 5);
  const collector::ipInfoLimits limits = collector::ReadIPInfoLimits(headers, now);
  // A wait is never negative; none overflows the clock it is added to.
  for (const auto& wait : {limits.retry_after, limits.window_reset}) {
    if (!wait) continue;
    FUZZ_CHECK(wait->count() >= 0);
    FUZZ_CHECK(wait->count() < (int64_t{1} << 50));
  }
  if (limits.remaining) FUZZ_CHECK(*limits.remaining >= 0);
  return 0;
}

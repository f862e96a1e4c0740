#include "support/ip_info_service.h"

namespace tna::testing {

IPInfoService::IPInfoService(int limit)
    : limit_(limit), server_([this](const RecordedRequest&) { return Answer(); }) {}

int IPInfoService::requests() const {
  std::lock_guard lock(mu_);
  return count_;
}

void IPInfoService::AnswerWith(std::optional<Reply> reply) {
  std::lock_guard lock(mu_);
  fixed_ = std::move(reply);
}

void IPInfoService::Allow(int limit) {
  std::lock_guard lock(mu_);
  limit_ = limit;
  allowed_from_ = count_;
}

Reply IPInfoService::Answer() {
  std::lock_guard lock(mu_);
  ++count_;
  if (fixed_) return *fixed_;
  const int left = limit_ - (count_ - allowed_from_);
  if (left < 0) {
    return Reply{.status = 429,
                 .headers = {{"Content-Type", "text/plain"}, {"X-Rl", "0"}, {"X-Ttl", "42"}},
                 .body = "Too Many Requests"};
  }
  return Reply{.status = 200,
               .headers = {{"Content-Type", "application/json; charset=utf-8"},
                           {"X-Rl", std::to_string(left)},
                           {"X-Ttl", "60"}},
               .body = std::string(R"({"status":"success","query":")") + kPublicIP +
                       R"(","isp":")" + kISP + R"(","org":")" + kOrg + R"("})"};
}

}  // namespace tna::testing

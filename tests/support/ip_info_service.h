#pragma once

#include <mutex>
#include <optional>
#include <string>

#include "support/http_server.h"

namespace tna::testing {

// A loopback stand-in for the IP-information service. It counts the requests and answers the
// first `limit` with the address and provider, then 429 as free services do past their limit;
// every answer carries their X-Rl (requests left) and X-Ttl (seconds to the window's end).
class IPInfoService {
 public:
  static constexpr const char* kPublicIP = "203.0.113.7";
  static constexpr const char* kISP = "Example ISP";
  static constexpr const char* kOrg = "Example Org";

  explicit IPInfoService(int limit = 1 << 30);

  std::string url() const { return server_.url(); }
  int requests() const;
  // Answers every request from now on with `reply` (nullopt: the limit's answers again).
  void AnswerWith(std::optional<Reply> reply);
  // Allows `limit` more requests from now on.
  void Allow(int limit);

 private:
  Reply Answer();

  mutable std::mutex mu_;
  int limit_;
  int count_ = 0;
  int allowed_from_ = 0;
  std::optional<Reply> fixed_;
  HttpServer server_;
};

}  // namespace tna::testing

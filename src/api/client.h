#pragma once

#include <string>

#include "base/context.h"
#include "base/error.h"
#include "model/payload.h"

namespace tna::api {

// Posts payloads to the collector: one attempt per call, bearer token, 15 s limit.
class Client {
 public:
  Client() = default;
  // Trailing "/" characters are removed from baseURL; the token is kept as given.
  static Client NewClient(std::string baseURL, std::string token);

  // Both the base URL and the token are set.
  bool Enabled() const { return !baseURL_.empty() && !token_.empty(); }
  // One POST of the payload to <baseURL>/api/v1/agent/metrics. No error means 2xx.
  base::Error Send(const base::Context& ctx, const model::Payload& payload) const;

 private:
  std::string baseURL_;
  std::string token_;
};

}  // namespace tna::api

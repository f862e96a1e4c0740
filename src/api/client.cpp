#include "api/client.h"

#include <chrono>

#include "model/payload_encoder.h"
#include "net/http_client.h"

namespace tna::api {

namespace {
constexpr auto kSendLimit = std::chrono::seconds(15);
constexpr const char* kMetricsPath = "/api/v1/agent/metrics";
}  // namespace

Client Client::NewClient(std::string baseURL, std::string token) {
  Client c;
  while (!baseURL.empty() && baseURL.back() == '/') baseURL.pop_back();
  c.baseURL_ = std::move(baseURL);
  c.token_ = std::move(token);
  return c;
}

base::Error Client::Send(const base::Context& ctx, const model::Payload& payload) const {
  if (!Enabled()) return base::Error("api client is not configured");

  net::HttpRequest req;
  auto body = model::EncodePayload(payload);
  if (!body) return body.error();
  req.method = "POST";
  req.url = baseURL_ + kMetricsPath;
  req.body = std::move(*body);
  req.has_body = true;
  req.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + token_}};
  req.timeout = kSendLimit;
  req.body_mode = net::BodyMode::kNone;  // the answer's body is never read

  net::HttpResult res = net::HttpDo(ctx, req);
  if (res.error) return res.error;
  if (res.status < 200 || res.status > 299)
    return base::Error("api returned status " + std::to_string(res.status));
  return base::Error();
}

}  // namespace tna::api

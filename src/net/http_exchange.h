#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "net/http_client.h"
#include "net/http_pool.h"
#include "net/proxy.h"

// One request/answer round trip on a pooled handle: one hop of a redirect chain.
namespace tna::net {

// What header lines are trimmed of.
inline constexpr std::string_view kLineSpace = " \t\r\n";

// What one request/answer round trip (one hop of a redirect chain) saw.
struct Hop {
  // Request.
  const std::string* method = nullptr;
  BodyMode body_mode = BodyMode::kNone;
  uint64_t body_limit = 0;
  std::string* body_out = nullptr;
  const std::function<void()>* on_body_start = nullptr;      // HttpRequest::on_body_start
  const std::vector<std::string>* answer_headers = nullptr;  // HttpRequest::answer_headers

  // Answer of the current header block.
  int status = 0;
  std::string status_text;
  std::string location;
  int64_t content_length = -1;
  std::vector<std::pair<std::string, std::string>> headers;  // those answer_headers names
  bool headers_done = false;  // the final (non-1xx) header block is complete
  bool redirect = false;      // that answer is a redirect we may follow

  uint64_t body_bytes = 0;
  bool body_started = false;
  bool stopped_by_us = false;  // we ended the transfer on purpose (headers only, limit reached)

  base::Context::Clock::time_point first_socket{};
  bool socket_opened = false;
};

// How the transfer of one hop ended.
struct HopOutcome {
  CURLcode code = CURLE_OK;
  std::string detail;  // curl's error buffer, or why the transfer could not be set up
  bool cancelled = false;
  bool connected = false;  // a new connection was made
  std::chrono::nanoseconds connect_time{0};
  bool connect_attempted = false;
  int proxy_status = 0;  // the proxy's answer to a tunnel request (CONNECT), 0 without one
};

// Runs one hop on the handle's multi handle so that `ctx` can interrupt every wait, through
// `proxy` (direct when its URL is empty). An option
// that libcurl refuses ends the hop before anything is sent (code CURLE_BAD_FUNCTION_ARGUMENT,
// the refusal in `detail`), and so does an ended `ctx` (cancelled).
HopOutcome Perform(HandlePool::Handle& h, const base::Context& ctx, const std::string& url,
                   const ProxyChoice& proxy, const std::string& method,
                   const std::vector<std::pair<std::string, std::string>>& headers,
                   const std::string* body, Hop& hop);

// Whether a failed hop means that the peer never answered: its name did not resolve, no
// connection or TLS session came up, or libcurl's own time limit passed. Failures after the
// request went out (a reset, a closed connection, a garbled answer) may be the request's own
// doing and are not counted here.
bool NoAnswer(CURLcode code);

// The text of a failed hop: libcurl's error buffer or the set-up failure, else libcurl's text
// for the code.
std::string CurlText(const HopOutcome& o);

}  // namespace tna::net

#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace tna::net {

// What the client does with the body of the final answer.
enum class BodyMode {
  kNone,     // return as soon as the final status line and headers have arrived
  kDiscard,  // read at most body_limit bytes, count them and throw them away
  kCollect,  // read at most body_limit bytes into HttpResult::body
};

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  // Sent with a Content-Length header when has_body is set.
  std::string body;
  bool has_body = false;
  // Limit for the whole exchange, body included; zero means none.
  std::chrono::nanoseconds timeout{0};
  BodyMode body_mode = BodyMode::kNone;
  uint64_t body_limit = 0;
  // Called once, on the calling thread, when the first bytes of the final answer's body
  // arrive (kDiscard and kCollect): the moment a download starts, for work that runs beside
  // it. It must return quickly and must not throw.
  std::function<void()> on_body_start;
  // Headers of the final answer to hand back in HttpResult::headers, by name (any case).
  std::vector<std::string> answer_headers;
};

struct HttpResult {
  // Set when there is no usable answer (name lookup, connect, TLS, time limit, cancellation)
  // and when the redirect limit stopped the client; the text names the method and URL,
  // with any credentials in the URL masked. Its kind tells why: kCanceled or
  // kDeadlineExceeded when the caller's context ended, kNoAnswer when the peer never answered
  // (no name, no connection, no TLS session, or the request's time limit passed), kOther for
  // the rest (a refused request, a failure after the request went out).
  base::Error error;
  // An answer arrived. With the redirect limit this is the last redirect answer.
  bool has_response = false;
  int status = 0;
  std::string status_text;  // code and reason phrase as received, "404 Not Found"
  std::string body;         // BodyMode::kCollect only
  // The final answer's headers that HttpRequest::answer_headers names: name as received, value
  // trimmed, in the order received.
  std::vector<std::pair<std::string, std::string>> headers;
  uint64_t body_bytes = 0;  // body bytes read (kDiscard, kCollect)
  // The body read failed after the answer arrived. kCanceled or kDeadlineExceeded when the
  // caller's context ended, kDeadlineExceeded when the request's time limit passed.
  base::Error body_error;
  // Duration of the TCP connect of the last connection this exchange opened (name lookup
  // and TLS excluded; a failed connect counts until its failure). Zero when no connect was
  // made, for example when an open connection was reused.
  std::chrono::nanoseconds connect_time{0};
};

// One exchange through the process-wide transport: connections, name lookups and TLS
// sessions are shared and reused by every caller; safe to call from several threads at once.
// Certificates are always verified against the system's trust store, which is read once and
// read again when it changes on disk. Redirects (301, 302, 303, 307, 308 with a Location) are
// followed, at most 10 in a row. Each hop goes through the proxy that net/proxy.h chooses for
// its URL; a failure of the proxy itself (unknown, not listening, refusing the tunnel or asking
// for credentials) is an error of kind kNoAnswer whose text names the proxy. An option that
// libcurl refuses fails the exchange before anything is sent.
HttpResult HttpDo(const base::Context& ctx, const HttpRequest& req);

// `url` with any user name and password replaced by "***", for error texts.
std::string RedactURL(const std::string& url);

}  // namespace tna::net

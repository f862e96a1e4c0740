// The HTTP client: checks a request, runs it one hop at a time on a pooled handle
// (http_pool.h, http_exchange.h) and follows redirects itself, so that which headers follow a
// redirect, how the method changes and where the chain stops are ours to decide.
#include "net/http_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

#include "base/strings.h"
#include "net/http_exchange.h"
#include "net/http_pool.h"
#include "net/proxy.h"

namespace tna::net {

namespace {

constexpr int kMaxRedirects = 10;

bool HasControl(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) {
    auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7f;
  });
}

// "Get", "Post": the method as it leads an error text.
std::string OpName(const std::string& method) {
  std::string op = base::ToLowerASCII(method);
  if (!op.empty()) op[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(op[0])));
  return op;
}

// Host of an absolute URL, lower-cased, without brackets and port; "" when it has none.
std::string UrlHost(const std::string& url) {
  std::string host;
  CURLU* u = curl_url();
  char* h = nullptr;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_HOST, &h, 0) == CURLUE_OK) {
    host = base::ToLowerASCII(h);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
      host = host.substr(1, host.size() - 2);
  }
  curl_free(h);
  curl_url_cleanup(u);
  return host;
}

// `location` resolved against `base`; empty on failure.
std::string ResolveLocation(const std::string& base, const std::string& location) {
  std::string out;
  CURLU* u = curl_url();
  char* full = nullptr;
  if (curl_url_set(u, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
      curl_url_set(u, CURLUPART_URL, location.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_URL, &full, 0) == CURLUE_OK) {
    out = full;
  }
  curl_free(full);
  curl_url_cleanup(u);
  return out;
}

std::string Scheme(const std::string& url) {
  size_t colon = url.find(':');
  return colon == std::string::npos ? "" : base::ToLowerASCII(url.substr(0, colon));
}

// A sensitive header follows a redirect only to the same host or one of its subdomains.
bool KeepSensitiveHeaders(const std::string& from_host, const std::string& to_host) {
  if (from_host == to_host) return true;
  return to_host.size() > from_host.size() &&
         to_host.compare(to_host.size() - from_host.size(), from_host.size(), from_host) == 0 &&
         to_host[to_host.size() - from_host.size() - 1] == '.';
}

// Why an exchange through `proxy` got no answer from its target because of the proxy itself
// (its name, its port, its refusal of the tunnel or of our credentials); "" when the failure
// was not the proxy's.
std::string ProxyFailure(const ProxyChoice& proxy, const HopOutcome& o, int status) {
  const std::string name = "proxy " + ProxyName(proxy.url);
  int refusal = o.proxy_status >= 300 ? o.proxy_status : status == 407 ? 407 : 0;
  // Some proxies answer a tunnel request with wrong credentials by 401 rather than 407.
  if (refusal == 407 || refusal == 401) {
    bool sent = proxy.system_credentials || RedactURL(proxy.url) != proxy.url;
    return name + (sent ? " refused our credentials" : " requires authentication") + " (status " +
           std::to_string(refusal) + ")";
  }
  if (refusal) return name + " refused the tunnel with status " + std::to_string(refusal);
  switch (o.code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_CONNECT:
    case CURLE_PROXY:
      return name + ": " + CurlText(o);
    default:
      return "";
  }
}

bool IsSensitiveHeader(const std::string& name) {
  return base::EqualFoldASCII(name, "Authorization") ||
         base::EqualFoldASCII(name, "WWW-Authenticate") || base::EqualFoldASCII(name, "Cookie") ||
         base::EqualFoldASCII(name, "Cookie2");
}
}  // namespace

std::string RedactURL(const std::string& url) {
  size_t scheme_end = url.find("://");
  if (scheme_end == std::string::npos) return url;
  size_t auth_begin = scheme_end + 3;
  size_t auth_end = url.find_first_of("/?#", auth_begin);
  if (auth_end == std::string::npos) auth_end = url.size();
  size_t at = url.rfind('@', auth_end);
  if (at == std::string::npos || at < auth_begin) return url;
  return url.substr(0, auth_begin) + "***" + url.substr(at);
}

HttpResult HttpDo(const base::Context& ctx, const HttpRequest& req) {
  HttpResult result;
  std::string method = req.method.empty() ? "GET" : req.method;
  // Set when the system's automatic proxy configuration failed and a hop went direct.
  std::string fallback;
  auto fail = [&](const std::string& url, const std::string& why,
                  base::ErrorKind kind = base::ErrorKind::kOther) {
    std::string text = OpName(method) + " \"" + RedactURL(url) + "\": " + why;
    if (!fallback.empty()) text += " (direct: " + fallback + ")";
    result.error = base::Error(std::move(text), kind);
    return result;
  };
  // Control characters would let a value split the request; refuse before anything is sent.
  if (HasControl(req.url)) {
    result.error = base::Error(OpName(method) + ": invalid control character in URL");
    return result;
  }
  for (const auto& [name, value] : req.headers) {
    if (HasControl(name) || name.find(':') != std::string::npos || name.empty())
      return fail(req.url, "invalid header field name \"" +
                               std::string(base::Trim(name, kLineSpace)) + "\"");
    if (HasControl(value)) return fail(req.url, "invalid header field value for \"" + name + "\"");
  }
  std::string scheme = Scheme(req.url);
  if (scheme != "http" && scheme != "https") {
    if (req.url.find("://") == std::string::npos)
      return fail(req.url, "unsupported protocol scheme \"\"");
    return fail(req.url, "unsupported protocol scheme \"" + scheme + "\"");
  }
  const std::string original_host = UrlHost(req.url);
  if (original_host.empty()) return fail(req.url, "no Host in request URL");

  HandlePool& pool = HandlePool::Get();
  if (!pool.setup_error().empty()) return fail(req.url, pool.setup_error());
  auto handle = pool.Take();
  if (!handle) return fail(req.url, handle.error().text());

  // The client's own limit covers every hop and the body.
  base::Context xctx = req.timeout.count() > 0 ? ctx.WithTimeout(req.timeout) : ctx.WithCancel();

  std::string url = req.url;
  std::string host = original_host;
  auto headers = req.headers;
  bool send_body = req.has_body;
  for (int redirects = 0;; ++redirects) {
    Hop hop;
    hop.method = &method;
    hop.body_mode = req.body_mode;
    hop.body_limit = req.body_limit;
    result.body.clear();
    hop.body_out = &result.body;
    hop.on_body_start = &req.on_body_start;
    hop.answer_headers = &req.answer_headers;
    const ProxyChoice proxy = ChooseProxy(xctx, url, host);
    fallback = proxy.fallback;
    HopOutcome o =
        Perform(**handle, xctx, url, proxy, method, headers, send_body ? &req.body : nullptr, hop);
    if (o.connected || o.connect_attempted) result.connect_time = o.connect_time;

    // The target never answered when the proxy failed us: for the caller that is a silent
    // peer, whose text names the proxy (never its credentials).
    if (!proxy.url.empty() && !o.cancelled && !xctx.Done()) {
      std::string why = ProxyFailure(proxy, o, hop.headers_done ? hop.status : 0);
      if (!why.empty()) {
        result.has_response = false;
        result.status = 0;
        result.status_text.clear();
        return fail(url, why, base::ErrorKind::kNoAnswer);
      }
    }

    bool answered = hop.headers_done;
    bool clean_end = o.code == CURLE_OK || (hop.stopped_by_us && o.code == CURLE_WRITE_ERROR);
    if (!answered || (hop.redirect && !clean_end && o.cancelled)) {
      // No answer: whatever earlier hops saw is not a response.
      result.has_response = false;
      result.status = 0;
      result.status_text.clear();
      if (o.cancelled || xctx.Done()) {
        // The caller's own end keeps its kind; the exchange's time limit is a silent peer.
        if (base::Error why = ctx.Err()) return fail(url, why.text(), why.kind());
        return fail(url,
                    std::string(base::Context::kDeadlineExceeded) +
                        " (Client.Timeout exceeded while awaiting headers)",
                    base::ErrorKind::kNoAnswer);
      }
      return fail(url, CurlText(o),
                  NoAnswer(o.code) ? base::ErrorKind::kNoAnswer : base::ErrorKind::kOther);
    }

    result.has_response = true;
    result.status = hop.status;
    result.status_text = hop.status_text;
    result.headers = std::move(hop.headers);

    if (hop.redirect) {
      std::string next = ResolveLocation(url, hop.location);
      if (next.empty())
        return fail(url, "failed to parse Location header \"" + hop.location + "\"");
      if (redirects >= kMaxRedirects) return fail(next, "stopped after 10 redirects");
      std::string next_scheme = Scheme(next);
      if (next_scheme != "http" && next_scheme != "https")
        return fail(next, "unsupported protocol scheme \"" + next_scheme + "\"");
      if (hop.status == 301 || hop.status == 302 || hop.status == 303) {
        if (method != "GET" && method != "HEAD") method = "GET";
        send_body = false;
      }
      std::string next_host = UrlHost(next);
      if (!KeepSensitiveHeaders(original_host, next_host)) {
        std::erase_if(headers, [](const auto& h) { return IsSensitiveHeader(h.first); });
      }
      if (!send_body) {
        std::erase_if(headers,
                      [](const auto& h) { return base::EqualFoldASCII(h.first, "Content-Type"); });
      }
      url = std::move(next);
      host = std::move(next_host);
      continue;
    }

    result.body_bytes = hop.body_bytes;
    if (!clean_end) {
      if (o.cancelled || xctx.Done()) {
        // The caller's own end keeps its kind; so does the exchange's time limit, a deadline.
        base::Error why = ctx.Err();
        result.body_error =
            why ? why
                : base::Error(std::string(base::Context::kDeadlineExceeded) +
                                  " (Client.Timeout or context cancellation while reading body)",
                              base::ErrorKind::kDeadlineExceeded);
      } else {
        result.body_error = base::Error(CurlText(o));
      }
    }
    return result;
  }
}

}  // namespace tna::net

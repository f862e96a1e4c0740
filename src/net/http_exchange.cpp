// One hop over libcurl: our own callbacks read the status line, the headers and the body, so
// that the redirect rules, the connect timing of the last connect made and the "headers only"
// mode are exact.
#include "net/http_exchange.h"

#include <algorithm>
#include <cstdlib>
#include <memory>

#include "base/strings.h"
#include "net/curl_options.h"

namespace tna::net {

namespace {

using Clock = base::Context::Clock;

// A redirect answer's body is read up to this size so that its connection can be reused.
constexpr uint64_t kRedirectSlurp = 2048;

bool FollowableRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

size_t OnHeader(char* data, size_t size, size_t n, void* p) {
  auto* hop = static_cast<Hop*>(p);
  size_t len = size * n;
  std::string_view line(data, len);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new status line starts a new header block (after a 1xx interim answer).
    hop->status = 0;
    hop->status_text.clear();
    hop->location.clear();
    hop->content_length = -1;
    hop->headers.clear();
    std::string text(base::Trim(line, kLineSpace));
    size_t sp = text.find(' ');
    if (sp != std::string::npos) {
      hop->status_text = base::Trim(std::string_view(text).substr(sp + 1), kLineSpace);
      hop->status = std::atoi(hop->status_text.c_str());
    }
    return len;
  }
  std::string trimmed(base::Trim(line, kLineSpace));
  if (trimmed.empty()) {
    if (hop->status >= 100 && hop->status < 200) return len;
    hop->headers_done = true;
    hop->redirect = FollowableRedirect(hop->status) && !hop->location.empty();
    if (hop->redirect) return len;
    bool no_body = *hop->method == "HEAD" || hop->status == 204 || hop->status == 304 ||
                   hop->content_length == 0;
    if (hop->body_mode == BodyMode::kNone && !no_body) {
      hop->stopped_by_us = true;
      return 0;  // ends the transfer with the answer's head only
    }
    return len;
  }
  size_t colon = trimmed.find(':');
  if (colon != std::string::npos) {
    std::string name = trimmed.substr(0, colon);
    std::string value(base::Trim(std::string_view(trimmed).substr(colon + 1), kLineSpace));
    if (base::EqualFoldASCII(name, "Location")) hop->location = value;
    if (hop->answer_headers) {
      for (const std::string& wanted : *hop->answer_headers) {
        if (base::EqualFoldASCII(name, wanted)) hop->headers.emplace_back(name, value);
      }
    }
    if (base::EqualFoldASCII(name, "Content-Length")) {
      char* end = nullptr;
      long long v = std::strtoll(value.c_str(), &end, 10);
      if (end && *end == '\0' && v >= 0) hop->content_length = v;
    }
  }
  return len;
}

size_t OnBody(char* data, size_t size, size_t n, void* p) {
  auto* hop = static_cast<Hop*>(p);
  size_t len = size * n;
  uint64_t limit = hop->redirect ? kRedirectSlurp : hop->body_limit;
  if (!hop->redirect && hop->body_mode == BodyMode::kNone) {
    hop->stopped_by_us = true;
    return 0;
  }
  uint64_t room = limit > hop->body_bytes ? limit - hop->body_bytes : 0;
  size_t take = static_cast<size_t>(std::min<uint64_t>(room, len));
  if (!hop->redirect && take > 0 && !hop->body_started) {
    hop->body_started = true;
    if (hop->on_body_start && *hop->on_body_start) (*hop->on_body_start)();
  }
  if (!hop->redirect && hop->body_mode == BodyMode::kCollect && hop->body_out)
    hop->body_out->append(data, take);
  hop->body_bytes += take;
  if (take < len) {
    hop->stopped_by_us = true;
    return 0;  // the rest is not read
  }
  return len;
}

curl_socket_t OnOpenSocket(void* p, curlsocktype, struct curl_sockaddr* addr) {
  auto* hop = static_cast<Hop*>(p);
  if (!hop->socket_opened) {
    hop->socket_opened = true;
    hop->first_socket = Clock::now();
  }
  int type = addr->socktype;
#ifdef SOCK_CLOEXEC
  type |= SOCK_CLOEXEC;  // no child process inherits a connection
#endif
  return ::socket(addr->family, type, addr->protocol);
}

// Sets every option of one hop on the handle; false with `out.detail` set when libcurl
// refused one (the hop then never starts).
bool SetUp(HandlePool::Handle& h, const std::string& url, const ProxyChoice& proxy,
           const std::string& method, curl_slist* headers, const std::string* body, Hop& hop,
           HopOutcome& out) {
  // Back to libcurl's defaults: nothing of the previous exchange carries over. Connections,
  // name lookups and TLS sessions live in the share and stay.
  curl_easy_reset(h.easy);
  h.errbuf[0] = '\0';
  CurlOptions o(h.easy);
  // The reset keeps the share but gives the handle's TLS session cache libcurl's default
  // size (5) over the share's 8 entries; a collection of 6 HTTPS hosts or more then evicted
  // each session before its host came round again, and every handshake was a full one.
  // Attaching the share again gives the handle all 8.
  TNA_CURL_SET(o, CURLOPT_SHARE, h.share);
  TNA_CURL_SET(o, CURLOPT_URL, url.c_str());
  TNA_CURL_SET(o, CURLOPT_NOSIGNAL, 1L);
  TNA_CURL_SET(o, CURLOPT_ERRORBUFFER, h.errbuf);
  TNA_CURL_SET(o, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  TNA_CURL_SET(o, CURLOPT_PROTOCOLS_STR, "http,https");
  TNA_CURL_SET(o, CURLOPT_FOLLOWLOCATION, 0L);
  TNA_CURL_SET(o, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  TNA_CURL_SET(o, CURLOPT_SSL_VERIFYPEER, 1L);
  TNA_CURL_SET(o, CURLOPT_SSL_VERIFYHOST, 2L);
  h.trust.Apply(o);
  TNA_CURL_SET(o, CURLOPT_HEADERFUNCTION, &OnHeader);
  TNA_CURL_SET(o, CURLOPT_HEADERDATA, static_cast<void*>(&hop));
  TNA_CURL_SET(o, CURLOPT_WRITEFUNCTION, &OnBody);
  TNA_CURL_SET(o, CURLOPT_WRITEDATA, static_cast<void*>(&hop));
  // A receive buffer of 100 KiB (curl's own tool uses the same) for bodies larger than the
  // default 16 KiB one: that costs a large download about half its rate in wake-ups. Other
  // exchanges keep the default: the buffer is allocated and freed around every transfer.
  if (hop.body_mode != BodyMode::kNone && hop.body_limit > CURL_MAX_WRITE_SIZE)
    TNA_CURL_SET(o, CURLOPT_BUFFERSIZE, 100L * 1024);
  // The upload buffer stays with the handle between exchanges (64 KiB by default); the smallest
  // is plenty for a payload. Setting the size also drops a buffer kept from before the reset,
  // so the buffer and the size libcurl assumes for it always agree.
  TNA_CURL_SET(o, CURLOPT_UPLOAD_BUFFERSIZE, static_cast<long>(CURL_MAX_WRITE_SIZE));
  TNA_CURL_SET(o, CURLOPT_OPENSOCKETFUNCTION, &OnOpenSocket);
  TNA_CURL_SET(o, CURLOPT_OPENSOCKETDATA, static_cast<void*>(&hop));
  // The proxy is always ours to choose: an empty one is a direct connection, and an empty
  // bypass list keeps libcurl from reading no_proxy behind the chosen proxy's back.
  TNA_CURL_SET(o, CURLOPT_PROXY, proxy.url.c_str());
  TNA_CURL_SET(o, CURLOPT_NOPROXY, "");
  if (!proxy.url.empty() && proxy.system_credentials) {
    // The logged-in user's own credentials, through the system's security package: no
    // password is ever handed over.
    TNA_CURL_SET(o, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_NEGOTIATE | CURLAUTH_NTLM));
    TNA_CURL_SET(o, CURLOPT_PROXYUSERPWD, ":");
  }

  if (method == "HEAD") {
    TNA_CURL_SET(o, CURLOPT_NOBODY, 1L);
  } else if (method == "POST" && body) {
    TNA_CURL_SET(o, CURLOPT_POST, 1L);
  } else if (method != "GET") {
    TNA_CURL_SET(o, CURLOPT_CUSTOMREQUEST, method.c_str());
  }
  if (body) {
    TNA_CURL_SET(o, CURLOPT_POSTFIELDS, body->data());
    TNA_CURL_SET(o, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
  }
  if (headers) TNA_CURL_SET(o, CURLOPT_HTTPHEADER, headers);
  if (!o.ok()) out.detail = o.Error();
  return o.ok();
}

}  // namespace

HopOutcome Perform(HandlePool::Handle& h, const base::Context& ctx, const std::string& url,
                   const ProxyChoice& proxy, const std::string& method,
                   const std::vector<std::pair<std::string, std::string>>& headers,
                   const std::string* body, Hop& hop) {
  HopOutcome out;
  curl_slist* list = nullptr;
  for (const auto& [name, value] : headers)
    list = curl_slist_append(list, (name + ": " + value).c_str());
  // The body is sent at once: no 100-continue round trip.
  if (body) list = curl_slist_append(list, "Expect:");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> own_list(list, &curl_slist_free_all);
  if (!SetUp(h, url, proxy, method, list, body, hop, out)) {
    out.code = CURLE_BAD_FUNCTION_ARGUMENT;
    return out;
  }

  // The first perform may already connect and send: an ended context sends nothing.
  if (ctx.Done()) {
    out.cancelled = true;
    out.code = CURLE_ABORTED_BY_CALLBACK;
    return out;
  }
  CURLM* m = h.multi;
  if (CURLMcode mc = curl_multi_add_handle(m, h.easy); mc != CURLM_OK) {
    out.code = CURLE_FAILED_INIT;
    out.detail = std::string("libcurl could not start the transfer: ") + curl_multi_strerror(mc);
    return out;
  }
  {
    auto wake = ctx.OnCancel([m] { curl_multi_wakeup(m); });
    int running = 1;
    while (running) {
      if (curl_multi_perform(m, &running) != CURLM_OK) break;
      if (!running) break;
      if (ctx.Done()) {
        out.cancelled = true;
        out.code = CURLE_ABORTED_BY_CALLBACK;
        break;
      }
      auto left = ctx.Deadline() - Clock::now();
      long wait_ms = 1000;
      if (ctx.Deadline() != Clock::time_point::max())
        wait_ms = std::clamp<long>(
            std::chrono::duration_cast<std::chrono::milliseconds>(left).count() + 1, 0, 1000);
      curl_multi_poll(m, nullptr, 0, static_cast<int>(wait_ms), nullptr);
    }
  }
  if (!out.cancelled) {
    int queued = 0;
    out.code = CURLE_RECV_ERROR;
    while (CURLMsg* msg = curl_multi_info_read(m, &queued)) {
      if (msg->msg == CURLMSG_DONE) out.code = msg->data.result;
    }
  }

  long connects = 0;
  curl_easy_getinfo(h.easy, CURLINFO_NUM_CONNECTS, &connects);
  curl_off_t lookup_us = 0, connect_us = 0;
  curl_easy_getinfo(h.easy, CURLINFO_NAMELOOKUP_TIME_T, &lookup_us);
  curl_easy_getinfo(h.easy, CURLINFO_CONNECT_TIME_T, &connect_us);
  if (connects > 0 && connect_us >= lookup_us) {
    out.connected = true;
    out.connect_time = std::chrono::microseconds(connect_us - lookup_us);
  } else if (hop.socket_opened) {
    // A connect that failed or was cut short counts until it ended.
    out.connect_attempted = true;
    out.connect_time =
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - hop.first_socket);
  }
  long connect_code = 0;
  if (!proxy.url.empty() &&
      curl_easy_getinfo(h.easy, CURLINFO_HTTP_CONNECTCODE, &connect_code) == CURLE_OK)
    out.proxy_status = static_cast<int>(connect_code);
  std::string trust_error = h.trust.TakeError();
  out.detail = trust_error.empty() ? h.errbuf : trust_error;

  curl_multi_remove_handle(m, h.easy);
  return out;
}

bool NoAnswer(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
      return true;
    default:
      return false;
  }
}

std::string CurlText(const HopOutcome& o) {
  std::string text = o.detail.empty() ? curl_easy_strerror(o.code) : o.detail;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

}  // namespace tna::net

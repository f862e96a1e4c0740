// The process-wide HTTP transport over libcurl: one share (connections, name lookups, TLS
// sessions) used by every exchange; a small pool of easy handles, each driven by a multi
// handle of its own so that cancellation wakes the wait at once, kept between exchanges with
// their TLS trust; and our own redirect loop so that the redirect rules, the connect timing of
// the last connect made and the "headers only" mode are exact.
#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "base/strings.h"
#include "platform/curl_options.h"
#include "platform/http_client.h"
#include "platform/tls_trust.h"

namespace tna::platform {

namespace {

using Clock = base::Context::Clock;

constexpr int kMaxRedirects = 10;
// A redirect answer's body is read up to this size so that its connection can be reused.
constexpr uint64_t kRedirectSlurp = 2048;

// What every exchange shares: libcurl's global state, the share of connections, name lookups
// and TLS sessions, and the easy handles that are not in use.
class Transport {
 public:
  Transport() {
    if (CURLcode c = curl_global_init(CURL_GLOBAL_DEFAULT); c != CURLE_OK) {
      setup_error_ = std::string("libcurl could not start: ") + curl_easy_strerror(c);
      return;
    }
    share_ = curl_share_init();
    if (!share_) {
      setup_error_ = "libcurl could not make its share";
      return;
    }
    struct {
      const char* name;
      CURLSHcode code;
    } const steps[] = {
        {"LOCKFUNC", curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &Transport::Lock)},
        {"UNLOCKFUNC", curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &Transport::Unlock)},
        {"USERDATA", curl_share_setopt(share_, CURLSHOPT_USERDATA, this)},
        {"SHARE DNS", curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS)},
        {"SHARE SSL_SESSION",
         curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION)},
        {"SHARE CONNECT", curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT)},
    };
    for (const auto& step : steps) {
      if (step.code != CURLSHE_OK) {
        setup_error_ = std::string("libcurl refused share option ") + step.name + ": " +
                       curl_share_strerror(step.code);
        return;
      }
    }
  }

  // Set when the transport cannot be used at all.
  const std::string& setup_error() const { return setup_error_; }

  // An easy handle driven by a multi handle of its own, kept between exchanges.
  struct Handle {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    TlsTrust trust;
    char errbuf[CURL_ERROR_SIZE];

    ~Handle() {
      if (multi) curl_multi_cleanup(multi);
      if (easy) curl_easy_cleanup(easy);
    }
  };

  // A handle on loan for one exchange; it goes back to the pool when the loan ends.
  class Lease {
   public:
    Lease(Transport& t, std::unique_ptr<Handle> h) : transport_(&t), handle_(std::move(h)) {}
    Lease(Lease&&) noexcept = default;
    ~Lease() {
      if (handle_) transport_->Give(std::move(handle_));
    }
    Handle& operator*() const { return *handle_; }

   private:
    Transport* transport_;
    std::unique_ptr<Handle> handle_;
  };

  // An idle handle, or a new one; the text of the failure when none can be made.
  base::Expected<Lease> Take() {
    {
      std::lock_guard lock(pool_mu_);
      if (!idle_.empty()) {
        Lease lease(*this, std::move(idle_.back()));
        idle_.pop_back();
        return lease;
      }
    }
    auto h = std::make_unique<Handle>();
    h->easy = curl_easy_init();
    h->multi = curl_multi_init();
    if (!h->easy || !h->multi) return base::Fail("libcurl could not make a transfer handle");
    if (CURLcode c = curl_easy_setopt(h->easy, CURLOPT_SHARE, share_); c != CURLE_OK)
      return base::Fail(std::string("libcurl refused option SHARE: ") + curl_easy_strerror(c));
    return Lease(*this, std::move(h));
  }

 private:
  void Give(std::unique_ptr<Handle> h) {
    std::lock_guard lock(pool_mu_);
    idle_.push_back(std::move(h));
  }

  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<Transport*>(self)->locks_[Index(data)].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<Transport*>(self)->locks_[Index(data)].unlock();
  }
  static size_t Index(curl_lock_data d) {
    auto i = static_cast<size_t>(d);
    return i < kLocks ? i : 0;
  }
  static constexpr size_t kLocks = CURL_LOCK_DATA_LAST;

  std::string setup_error_;
  CURLSH* share_ = nullptr;
  std::array<std::mutex, kLocks> locks_;
  std::mutex pool_mu_;
  // One handle per exchange under way at once; with one caller at a time, just one.
  std::vector<std::unique_ptr<Handle>> idle_;
};

// Lives for the whole process (never destroyed, so no exchange can outlive it); connections
// close at exit.
Transport& TheTransport() {
  static Transport* transport = new Transport;
  return *transport;
}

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

// What header lines are trimmed of.
constexpr std::string_view kLineSpace = " \t\r\n";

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

bool IsLoopbackHost(const std::string& host) {
  return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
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

bool IsSensitiveHeader(const std::string& name) {
  return base::EqualFoldASCII(name, "Authorization") ||
         base::EqualFoldASCII(name, "WWW-Authenticate") || base::EqualFoldASCII(name, "Cookie") ||
         base::EqualFoldASCII(name, "Cookie2");
}

bool FollowableRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// What one request/answer round trip (one hop of a redirect chain) saw.
struct Hop {
  // Request.
  const std::string* method = nullptr;
  BodyMode body_mode = BodyMode::kNone;
  uint64_t body_limit = 0;
  std::string* body_out = nullptr;
  const std::function<void()>* on_body_start = nullptr;

  // Answer of the current header block.
  int status = 0;
  std::string status_text;
  std::string location;
  int64_t content_length = -1;
  bool headers_done = false;  // the final (non-1xx) header block is complete
  bool redirect = false;      // that answer is a redirect we may follow

  uint64_t body_bytes = 0;
  bool body_started = false;
  bool stopped_by_us = false;  // we ended the transfer on purpose (headers only, limit reached)

  Clock::time_point first_socket{};
  bool socket_opened = false;
};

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

struct HopOutcome {
  CURLcode code = CURLE_OK;
  std::string detail;  // curl's error buffer, or why the transfer could not be set up
  bool cancelled = false;
  bool connected = false;  // a new connection was made
  std::chrono::nanoseconds connect_time{0};
  bool connect_attempted = false;
};

// Sets every option of one hop on the handle; false with `out.detail` set when libcurl
// refused one (the hop then never starts).
bool SetUp(Transport::Handle& h, const std::string& url, const std::string& host,
           const std::string& method, curl_slist* headers, const std::string* body, Hop& hop,
           HopOutcome& out) {
  // Back to libcurl's defaults: nothing of the previous exchange carries over. Connections,
  // name lookups and TLS sessions live in the share and stay.
  curl_easy_reset(h.easy);
  h.errbuf[0] = '\0';
  CurlOptions o(h.easy);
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
  // Loopback is never sent through a proxy from the environment.
  if (IsLoopbackHost(host)) TNA_CURL_SET(o, CURLOPT_NOPROXY, "*");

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

// Runs one hop on the handle's multi handle so that `ctx` can interrupt every wait.
HopOutcome Perform(Transport::Handle& h, const base::Context& ctx, const std::string& url,
                   const std::string& host, const std::string& method,
                   const std::vector<std::pair<std::string, std::string>>& headers,
                   const std::string* body, Hop& hop) {
  HopOutcome out;
  curl_slist* list = nullptr;
  for (const auto& [name, value] : headers)
    list = curl_slist_append(list, (name + ": " + value).c_str());
  // The body is sent at once: no 100-continue round trip.
  if (body) list = curl_slist_append(list, "Expect:");
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> own_list(list, &curl_slist_free_all);
  if (!SetUp(h, url, host, method, list, body, hop, out)) {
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
  std::string trust_error = h.trust.TakeError();
  out.detail = trust_error.empty() ? h.errbuf : trust_error;

  curl_multi_remove_handle(m, h.easy);
  return out;
}

// Whether a failed hop means that the peer never answered: its name did not resolve, no
// connection or TLS session came up, or libcurl's own time limit passed. Failures after the
// request went out (a reset, a closed connection, a garbled answer) may be the request's own
// doing and are not counted here.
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
  auto fail = [&](const std::string& url, const std::string& why,
                  base::ErrorKind kind = base::ErrorKind::kOther) {
    result.error = base::Error(OpName(method) + " \"" + RedactURL(url) + "\": " + why, kind);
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

  Transport& transport = TheTransport();
  if (!transport.setup_error().empty()) return fail(req.url, transport.setup_error());
  auto handle = transport.Take();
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
    HopOutcome o =
        Perform(**handle, xctx, url, host, method, headers, send_body ? &req.body : nullptr, hop);
    if (o.connected || o.connect_attempted) result.connect_time = o.connect_time;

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
        base::Error why = ctx.Err();
        result.body_error =
            base::Error(why ? why.text()
                            : std::string(base::Context::kDeadlineExceeded) +
                                  " (Client.Timeout or context cancellation while reading body)");
      } else {
        result.body_error = base::Error(CurlText(o));
      }
    }
    return result;
  }
}

}  // namespace tna::platform

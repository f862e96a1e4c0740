// Windows: the logged-in user's proxy settings, as the browser uses them, through WinHTTP:
// automatic detection (WPAD) and an automatic configuration script (PAC) evaluated by
// WinHTTP, else the manual proxy with its bypass list; the environment only when the user
// set nothing. Answers are cached per URL for kLifetime, so a collection resolves each URL
// at most once; a detection or a script download that failed is kept as long for every URL.
// clang-format off
#include <windows.h>
#include <winhttp.h>
// clang-format on

#include <chrono>
#include <map>
#include <memory>
#include <mutex>

#include "base/abandonable.h"
#include "net/proxy_list.h"
#include "net/proxy_sys.h"
#include "platform/text/text_windows.h"

namespace tna::net::proxysys {

namespace {

using Clock = std::chrono::steady_clock;
using platform::win::Narrow;
using platform::win::Wide;

// How long an answer (the settings, a URL's proxy, a failed script) is kept. Longer than a
// collection's interval is fine: the settings change rarely, and a browser keeps its own as
// long.
constexpr auto kLifetime = std::chrono::minutes(5);
// Entries kept at most; the agent's URLs are few, so this bounds only the unexpected.
constexpr size_t kMaxEntries = 256;
// WinHTTP's own limits for fetching a script.
constexpr int kScriptTimeoutMs = 5000;

struct UserSettings {
  bool auto_detect = false;
  std::string script_url;
  std::string manual;  // the manual proxy list
  std::string bypass;
};

std::string Take(LPWSTR s) {
  if (!s) return "";
  std::string out = Narrow(s);
  GlobalFree(s);
  return out;
}

UserSettings ReadUserSettings() {
  UserSettings s;
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie{};
  if (!WinHttpGetIEProxyConfigForCurrentUser(&ie)) return s;
  s.auto_detect = ie.fAutoDetect != FALSE;
  s.script_url = Take(ie.lpszAutoConfigUrl);
  s.manual = Take(ie.lpszProxy);
  s.bypass = Take(ie.lpszProxyBypass);
  return s;
}

std::string ScriptError(DWORD code) {
  switch (code) {
    case ERROR_WINHTTP_AUTODETECTION_FAILED:
      return "proxy auto-detection (WPAD) found no script";
    case ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT:
      return "the proxy auto-configuration script could not be downloaded";
    case ERROR_WINHTTP_BAD_AUTO_PROXY_SCRIPT:
      return "the proxy auto-configuration script failed";
    case ERROR_WINHTTP_LOGIN_FAILURE:
      return "the proxy auto-configuration script asked for a login that failed";
    default:
      return "proxy auto-configuration failed: " + platform::win::ErrorText(code);
  }
}

// What WinHTTP's script evaluation gave: a proxy list, direct (empty), or an error.
struct ScriptAnswer {
  bool ok = false;
  std::string proxies;
  std::string error;
  // The failure is the script's as a whole (none detected, none downloaded), not this URL's.
  bool whole = false;
};

HINTERNET Session() {
  static HINTERNET session = [] {
    HINTERNET h = WinHttpOpen(L"tna", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                              WINHTTP_NO_PROXY_BYPASS, 0);
    if (h)
      WinHttpSetTimeouts(h, kScriptTimeoutMs, kScriptTimeoutMs, kScriptTimeoutMs, kScriptTimeoutMs);
    return h;
  }();
  return session;
}

ScriptAnswer EvaluateScript(const UserSettings& s, const std::string& url) {
  ScriptAnswer a;
  HINTERNET session = Session();
  if (!session) {
    a.error = ScriptError(GetLastError());
    return a;
  }
  const std::wstring wurl = Wide(url);
  const std::wstring script = Wide(s.script_url);
  WINHTTP_AUTOPROXY_OPTIONS options{};
  if (s.auto_detect) {
    options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
    options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
  }
  if (!s.script_url.empty()) {
    options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
    options.lpszAutoConfigUrl = script.c_str();
  }
  // A script served behind authentication gets the user's own logon.
  options.fAutoLogonIfChallenged = TRUE;
  WINHTTP_PROXY_INFO info{};
  if (!WinHttpGetProxyForUrl(session, wurl.c_str(), &options, &info)) {
    const DWORD code = GetLastError();
    a.error = ScriptError(code);
    a.whole = code == ERROR_WINHTTP_AUTODETECTION_FAILED ||
              code == ERROR_WINHTTP_UNABLE_TO_DOWNLOAD_SCRIPT ||
              code == ERROR_WINHTTP_LOGIN_FAILURE;
    return a;
  }
  a.ok = true;
  if (info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY)
    a.proxies = Take(info.lpszProxy);
  else if (info.lpszProxy)
    GlobalFree(info.lpszProxy);
  if (info.lpszProxyBypass) GlobalFree(info.lpszProxyBypass);
  return a;
}

// The script's answer, on a worker thread that the end of `ctx` abandons: fetching a script
// or detecting one can take seconds.
ScriptAnswer EvaluateScriptUntil(const base::Context& ctx, const UserSettings& s,
                                 const std::string& url) {
  auto answer = base::RunAbandonable(ctx, [s, url] { return EvaluateScript(s, url); });
  if (!answer) return {false, "", "proxy auto-configuration: " + answer.error().text()};
  if (!*answer) return {false, "", "proxy auto-configuration was cut short"};
  return std::move(**answer);
}

// `known_failure`: why the script failed as a whole for an earlier URL, still fresh; it is
// not tried again (detection can take seconds). `whole_failure` gets such a failure met now.
ProxyChoice Resolve(const base::Context& ctx, const UserSettings& s, const std::string& url,
                    const std::string& host, const std::string& known_failure, bool& keep,
                    std::string& whole_failure) {
  keep = true;
  const bool https = url.size() >= 6 && _strnicmp(url.c_str(), "https:", 6) == 0;
  std::string fallback = known_failure;
  if ((s.auto_detect || !s.script_url.empty()) && known_failure.empty()) {
    ScriptAnswer a = EvaluateScriptUntil(ctx, s, url);
    if (a.ok) {
      std::string proxy = FirstProxy(a.proxies);
      return {proxy, !proxy.empty(), ""};
    }
    // An abandoned evaluation says nothing about the script: ask again next time.
    if (ctx.Done()) keep = false;
    if (a.whole) whole_failure = a.error;
    fallback = a.error;
  }
  // As browsers do: a script that fails leaves the manual proxy, or else a direct connection.
  if (!s.manual.empty()) {
    if (InBypassList(s.bypass, host)) return {"", false, fallback};
    std::string proxy = ManualProxyFor(s.manual, https);
    return {proxy, !proxy.empty(), fallback};
  }
  if (!fallback.empty()) return {"", false, fallback};
  return EnvironmentProxy(url, host);
}

struct Entry {
  ProxyChoice choice;
  Clock::time_point until;
};

struct Cache {
  std::mutex mu;
  UserSettings settings;
  Clock::time_point settings_until{};
  std::string script_failure;  // the script's failure as a whole, until script_failure_until
  Clock::time_point script_failure_until{};
  std::map<std::string, Entry> entries;
};

Cache& TheCache() {
  static Cache* cache = new Cache();  // used until the process ends
  return *cache;
}

}  // namespace

ProxyChoice SystemProxy(const base::Context& ctx, const std::string& url, const std::string& host) {
  Cache& c = TheCache();
  const auto now = Clock::now();
  UserSettings settings;
  std::string known_failure;
  {
    std::lock_guard lock(c.mu);
    if (auto it = c.entries.find(url); it != c.entries.end() && it->second.until > now)
      return it->second.choice;
    if (c.settings_until <= now) {
      c.settings = ReadUserSettings();
      c.settings_until = now + kLifetime;
    }
    settings = c.settings;
    if (c.script_failure_until > now) known_failure = c.script_failure;
  }
  bool keep = true;
  std::string whole_failure;
  ProxyChoice choice = Resolve(ctx, settings, url, host, known_failure, keep, whole_failure);
  if (keep) {
    std::lock_guard lock(c.mu);
    if (!whole_failure.empty()) {
      c.script_failure = whole_failure;
      c.script_failure_until = Clock::now() + kLifetime;
    }
    if (c.entries.size() >= kMaxEntries)
      std::erase_if(c.entries, [&](const auto& e) { return e.second.until <= Clock::now(); });
    if (c.entries.size() >= kMaxEntries) c.entries.clear();
    c.entries[url] = {choice, Clock::now() + kLifetime};
  }
  return choice;
}

}  // namespace tna::net::proxysys

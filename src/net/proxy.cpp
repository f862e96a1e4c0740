// The proxy choice shared by every system: the configured rule first, loopback always direct,
// the system's settings otherwise (proxy_posix.cpp, proxy_windows.cpp).
#include "net/proxy.h"

#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "base/strings.h"
#include "net/proxy_sys.h"

namespace tna::net {

namespace {

std::mutex g_mu;
std::string g_setting;  // guarded by g_mu

std::string Setting() {
  std::lock_guard lock(g_mu);
  return g_setting;
}

// A strict dotted quad; false for anything else.
bool ParseIPv4(std::string_view s, uint32_t& out) {
  uint32_t value = 0;
  int parts = 0;
  size_t i = 0;
  while (parts < 4) {
    size_t start = i;
    uint32_t part = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < 3)
      part = part * 10 + (s[i++] - '0');
    if (i == start || part > 255) return false;
    value = (value << 8) | part;
    ++parts;
    if (parts < 4) {
      if (i >= s.size() || s[i] != '.') return false;
      ++i;
    }
  }
  if (i != s.size()) return false;
  out = value;
  return true;
}

bool EntryCovers(std::string entry, const std::string& host) {
  while (!entry.empty() && entry.front() == '.') entry.erase(0, 1);
  while (!entry.empty() && entry.back() == '.') entry.pop_back();
  if (entry.size() > 2 && entry.front() == '[' && entry.back() == ']')
    entry = entry.substr(1, entry.size() - 2);
  if (entry.empty()) return false;
  entry = base::ToLowerASCII(entry);

  uint32_t addr = 0;
  if (ParseIPv4(host, addr)) {
    // An address is listed by itself or by a block that covers it, never by a name.
    std::string_view net_text = entry;
    int bits = 32;
    if (size_t slash = entry.find('/'); slash != std::string::npos) {
      net_text = std::string_view(entry).substr(0, slash);
      char* end = nullptr;
      long b = std::strtol(entry.c_str() + slash + 1, &end, 10);
      if (*end != '\0' || end == entry.c_str() + slash + 1 || b < 0 || b > 32) return false;
      bits = static_cast<int>(b);
    }
    uint32_t net = 0;
    if (!ParseIPv4(net_text, net)) return false;
    uint32_t mask = bits == 0 ? 0 : ~uint32_t{0} << (32 - bits);
    return (addr & mask) == (net & mask);
  }
  if (host.find(':') != std::string::npos) return entry == host;  // IPv6: the address itself
  if (host == entry) return true;
  return host.size() > entry.size() &&
         host.compare(host.size() - entry.size(), entry.size(), entry) == 0 &&
         host[host.size() - entry.size() - 1] == '.';
}

const char* Env(const char* name) {
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

}  // namespace

void SetProxy(const std::string& setting) {
  std::lock_guard lock(g_mu);
  g_setting = setting;
}

bool IsLoopbackHost(const std::string& host) {
  return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

bool InNoProxyList(const std::string& list, const std::string& host) {
  std::string h = base::ToLowerASCII(host);
  while (!h.empty() && h.back() == '.') h.pop_back();
  if (base::Trim(list, " \t") == "*") return true;
  size_t i = 0;
  while (i < list.size()) {
    size_t end = list.find_first_of(", \t", i);
    if (end == std::string::npos) end = list.size();
    if (end > i && EntryCovers(list.substr(i, end - i), h)) return true;
    i = end + 1;
  }
  return false;
}

std::string ProxyName(const std::string& proxy) {
  size_t sep = proxy.find("://");
  std::string scheme = sep == std::string::npos ? "http" : base::ToLowerASCII(proxy.substr(0, sep));
  size_t begin = sep == std::string::npos ? 0 : sep + 3;
  size_t end = proxy.find_first_of("/?#", begin);
  if (end == std::string::npos) end = proxy.size();
  std::string authority = proxy.substr(begin, end - begin);
  if (size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
  return scheme + "://" + authority;
}

ProxyChoice ChooseProxy(const base::Context& ctx, const std::string& url, const std::string& host) {
  if (IsLoopbackHost(host)) return {};
  std::string setting = Setting();
  if (setting == "direct") return {};
  if (!setting.empty()) return {setting, false, ""};
  return proxysys::SystemProxy(ctx, url, host);
}

namespace proxysys {

ProxyChoice EnvironmentProxy(const std::string& url, const std::string& host) {
  const char* no_proxy = Env("no_proxy");
  if (!no_proxy) no_proxy = Env("NO_PROXY");
  if (no_proxy && InNoProxyList(no_proxy, host)) return {};
  bool https = base::ToLowerASCII(url.substr(0, 6)) == "https:";
  const char* proxy = https ? Env("https_proxy") : Env("http_proxy");
  if (!proxy && https) proxy = Env("HTTPS_PROXY");
  if (!proxy) proxy = Env("all_proxy");
  if (!proxy) proxy = Env("ALL_PROXY");
  if (!proxy) return {};
  return {proxy, false, ""};
}

}  // namespace proxysys

}  // namespace tna::net

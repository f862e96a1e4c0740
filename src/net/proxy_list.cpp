/*
 * Reads proxy and bypass lists given as plain text, without asking the system for anything. Split
 * cuts a list into entries, which the two proxy functions reduce to one URL through AsURL and the
 * bypass check matches against the host through Glob.
 */
#include "net/proxy_list.h"

#include <vector>

#include "base/strings.h"

namespace tna::net {

namespace {

std::vector<std::string> Split(const std::string& list, const char* seps) {
  std::vector<std::string> out;
  size_t i = 0;
  // Empty pieces are dropped, so "a;;b" gives a and b. At the last piece end becomes list.size(),
  // and i = end + 1 then ends the loop.
  while (i <= list.size()) {
    size_t end = list.find_first_of(seps, i);
    if (end == std::string::npos) end = list.size();
    if (end > i) out.push_back(list.substr(i, end - i));
    i = end + 1;
  }
  return out;
}

std::string AsURL(const std::string& proxy) {
  if (proxy.empty()) return "";
  return proxy.find("://") == std::string::npos ? "http://" + proxy : proxy;
}

// '*' matches any run of characters, everything else itself.
bool Glob(std::string_view pattern, std::string_view text) {
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // On a mismatch the latest '*' takes one more character and matching resumes after it. For
      // "*.b" against "a.a.b", the '*' first takes "a", then grows to "a.a".
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool LooksLikeAddress(const std::string& host) {
  return host.find(':') != std::string::npos ||
         host.find_first_not_of("0123456789.") == std::string::npos;
}

}  // namespace

std::string ManualProxyFor(const std::string& list, bool https) {
  std::string any, own;
  for (const std::string& entry : Split(list, "; \t")) {
    size_t eq = entry.find('=');
    if (eq == std::string::npos) {
      if (any.empty()) any = entry;
      continue;
    }
    std::string scheme = base::ToLowerASCII(entry.substr(0, eq));
    if (own.empty() && scheme == (https ? "https" : "http")) own = entry.substr(eq + 1);
  }
  return AsURL(own.empty() ? any : own);
}

bool InBypassList(const std::string& list, const std::string& host) {
  const std::string h = base::ToLowerASCII(host);
  for (std::string entry : Split(list, ";, \t\r\n")) {
    entry = base::ToLowerASCII(entry);
    if (entry == "<local>") {
      // An IPv6 address has no dot either, so it is kept from counting as a local name.
      if (h.find('.') == std::string::npos && !LooksLikeAddress(h)) return true;
      continue;
    }
    if (size_t sep = entry.find("://"); sep != std::string::npos) entry.erase(0, sep + 3);
    if (Glob(entry, h)) return true;
  }
  return false;
}

std::string FirstProxy(const std::string& list) {
  std::vector<std::string> entries = Split(list, "; \t");
  return entries.empty() ? "" : AsURL(entries.front());
}

}  // namespace tna::net

#pragma once

#include <string>

#include "base/context.h"

// Which proxy, if any, an HTTP exchange goes out through.
namespace tna::net {

// The process's rule, from the configuration's `proxy` key: empty for the system's settings,
// "direct" for none, or a proxy URL. Set at start, before the first exchange.
void SetProxy(const std::string& setting);

struct ProxyChoice {
  // The proxy URL handed to libcurl, user information included; empty for a direct connection.
  std::string url;
  // The proxy came from the system's settings: its authentication is answered with the
  // logged-in user's own credentials where the system offers them.
  bool system_credentials = false;
  // Why the system's automatic configuration gave no proxy and the exchange goes direct (a
  // script that failed, no script found); empty otherwise.
  std::string fallback;
};

// The choice for the request URL `url`, whose host is `host` (lower case, no brackets).
// Loopback is always direct. Where the system resolves proxies per URL the answer is cached
// for a while, and `ctx` ending abandons the resolution (the exchange then goes direct).
ProxyChoice ChooseProxy(const base::Context& ctx, const std::string& url, const std::string& host);

// `proxy` as texts show it: "http://host:port", never with its user information.
std::string ProxyName(const std::string& proxy);

// Whether `host` is listed in a no_proxy value: "*" alone lists every host; a name lists
// itself and its subdomains (a leading dot changes nothing); an address or an address block
// ("10.0.0.0/8") lists the addresses it covers. Entries are separated by commas or blanks.
bool InNoProxyList(const std::string& list, const std::string& host);

bool IsLoopbackHost(const std::string& host);

}  // namespace tna::net

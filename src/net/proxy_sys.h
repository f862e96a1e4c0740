#pragma once

// The system half of ChooseProxy, one implementation per system (proxy_posix.cpp,
// proxy_windows.cpp).

#include <string>

#include "base/context.h"
#include "net/proxy.h"

namespace tna::net::proxysys {

// The proxy the system's settings give for `url` (never called for loopback).
ProxyChoice SystemProxy(const base::Context& ctx, const std::string& url, const std::string& host);

// The proxy the environment names for `url`, as libcurl reads it: <scheme>_proxy (upper case
// too, except HTTP_PROXY, which a CGI request could set), then all_proxy; no_proxy (or
// NO_PROXY) lists the hosts that go direct.
ProxyChoice EnvironmentProxy(const std::string& url, const std::string& host);

}  // namespace tna::net::proxysys

#pragma once

#include <string>

// The texts of the Windows proxy settings (as the settings dialog writes them and WinHTTP hands
// them back), read without the system so that every system can test them.
namespace tna::net {

// The proxy of a manual proxy list for an HTTP or HTTPS URL, as a URL ("http://host:port"):
// "host:port" serves every scheme; "http=host:port;https=host2:port" one per scheme, and a
// scheme left out goes direct (""). Entries are separated by ';' or blanks.
std::string ManualProxyFor(const std::string& list, bool https);

// Whether `host` is in a bypass list: "<local>" lists names without a dot, other entries are
// names or addresses with '*' wildcards ("*.corp.example", "10.*"), compared without case and
// without a scheme written before them. Entries are separated by ';', ',' or blanks.
bool InBypassList(const std::string& list, const std::string& host);

// The first proxy of the list an automatic configuration gave ("host:port; host2:port"), as a
// URL; "" when there is none.
std::string FirstProxy(const std::string& list);

}  // namespace tna::net

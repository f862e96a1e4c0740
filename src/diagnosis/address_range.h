#pragma once

#include <string>

namespace tna::diagnosis {

// Whether `address` (an IPv4 or IPv6 literal) lies outside the ranges of home, office and
// carrier-grade NAT networks: RFC 1918, 100.64.0.0/10, link-local, loopback, unspecified,
// IPv6 ULA fc00::/7 and fe80::/10 (an IPv4-mapped IPv6 address counts as its IPv4 one).
// Everything else is public, documentation ranges included. False for anything unreadable.
bool IsPublicAddress(const std::string& address);

// Whether two address literals name the same address, whatever their spelling ("2001:db8::1"
// and "2001:DB8:0::1"); a zone is not compared.
bool SameAddress(const std::string& a, const std::string& b);

}  // namespace tna::diagnosis

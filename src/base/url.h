#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace tna::base {

// A parsed URL of the form scheme:[//[userinfo@]host][/]path[?query][#fragment], with the
// leniency of Go's net/url: a reference without a scheme is a bare path, and an absolute URL
// whose rest does not start with "/" keeps that rest as opaque data.
struct URL {
  std::string scheme;     // lower-cased
  std::string opaque;     // "mailto:a@b" gives "a@b"; empty for hierarchical URLs
  bool has_user = false;  // an "@" was present in the authority
  std::string username;   // decoded
  bool has_password = false;
  std::string password;      // decoded
  std::string host;          // host or host:port, "[v6]" and "[v6]:port" kept as written
  std::string path;          // decoded
  std::string raw_path;      // the path as written, escapes intact
  std::string raw_query;     // without "?", not decoded
  bool force_query = false;  // a "?" with nothing after it
  std::string fragment;      // decoded, without "#"

  // The host without its port and without the brackets of an IPv6 literal.
  std::string Hostname() const;
  // The port digits after the host, or "" when there is none.
  std::string Port() const;
};

// Parses `raw`. Errors read `parse "<raw>": <reason>` with any user information of `raw`
// replaced by "***"; reasons follow Go ("missing protocol scheme", "invalid control character
// in URL", `invalid URL escape "%zz"`, `invalid port ":abc" after host`, "missing ']' in host",
// `invalid character " " in host name`, "invalid userinfo",
// "first path segment in URL cannot contain colon").
Expected<URL> ParseURL(std::string_view raw);

}  // namespace tna::base

/*
 * Splits a URL into its parts, decodes percent escapes and reports problems as error values.
 * ParseURL refuses control bytes, cuts off the fragment and hands the rest to ParseReference,
 * which peels off scheme, query and authority in that order and keeps what remains as the path.
 * The inner functions return only a short reason; ParseURL wraps it in a "parse ..." text that
 * shows the input after Redact. Hostname and Port store nothing and split the parsed host anew on
 * each call.
 */
#include "base/url.h"

#include <algorithm>

#include "base/quote.h"
#include "base/strings.h"

namespace tna::base {
namespace {

bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsHex(char c) { return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The caller must have checked `c` with IsHex; other characters give a meaningless number.
int Unhex(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// Bytes a host (or the zone of an IPv6 literal) may hold unescaped: letters, digits, the
// unreserved marks, the sub-delimiters, ":" for the port and the brackets of a literal.
bool HostByteAllowed(unsigned char c) {
  if (c >= 0x80) return true;
  if (IsAlpha(c) || IsDigit(c)) return true;
  switch (c) {
    case '-':
    case '_':
    case '.':
    case '~':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
    case ':':
    case '[':
    case ']':
    case '<':
    case '>':
    case '"':
      return true;
    default:
      return false;
  }
}

// Selects the rules of Unescape: kHost and kZone restrict both escapes and plain bytes, while the
// other parts need only well-formed escapes.
enum class Part { kHost, kZone, kUserinfo, kPath, kFragment };

// Decodes %XX escapes. Hosts may only escape non-ASCII bytes (and "%25" for a zone) and may
// not hold bytes that need escaping at all.
Expected<std::string> Unescape(std::string_view s, Part part) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (c == '%') {
      // Both digits must lie inside the text, so a trailing "%4" fails; substr shortens the quoted
      // piece by itself at the end.
      if (i + 2 >= s.size() || !IsHex(s[i + 1]) || !IsHex(s[i + 2])) {
        return Fail("invalid URL escape " + QuoteText(s.substr(i, 3)));
      }
      const std::string_view esc = s.substr(i, 3);
      const unsigned char v = static_cast<unsigned char>(Unhex(s[i + 1]) << 4 | Unhex(s[i + 2]));
      // A first digit below 8 means an ASCII byte: "%41" is refused in a host, "%C3" is accepted.
      if (part == Part::kHost && Unhex(s[i + 1]) < 8 && esc != "%25") {
        return Fail("invalid URL escape " + QuoteText(esc));
      }
      // A zone may escape a space or a byte that a host may hold, so "%20" passes, but "%2F" is
      // refused because it decodes to '/'.
      if (part == Part::kZone && esc != "%25" && v != ' ' && !HostByteAllowed(v)) {
        return Fail("invalid URL escape " + QuoteText(esc));
      }
      out += static_cast<char>(v);
      i += 3;
      continue;
    }
    if ((part == Part::kHost || part == Part::kZone) &&
        !HostByteAllowed(static_cast<unsigned char>(c))) {
      return Fail("invalid character " + QuoteText(s.substr(i, 1)) + " in host name");
    }
    out += c;
    ++i;
  }
  return out;
}

// ":" followed by digits only, or nothing at all.
bool ValidOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  // A lone ":" passes too, since all_of holds for an empty range.
  return std::all_of(port.begin() + 1, port.end(), IsDigit);
}

// Splits a leading "scheme:" off; a string that does not start with one is all rest.
Expected<std::pair<std::string_view, std::string_view>> SplitScheme(std::string_view raw) {
  for (size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (IsAlpha(c)) continue;
    if (IsDigit(c) || c == '+' || c == '-' || c == '.') {
      // A scheme must begin with a letter, so "1a:x" is returned whole as the rest.
      if (i == 0) break;
      continue;
    }
    if (c == ':') {
      if (i == 0) return Fail("missing protocol scheme");
      // Both views point into `raw`; Redact relies on that to work out offsets.
      return std::pair{raw.substr(0, i), raw.substr(i + 1)};
    }
    break;
  }
  return std::pair{std::string_view{}, raw};
}

// Looks at the characters only and wants at least one colon, so "[80]" is not taken for an
// address.
bool IsIPv6LiteralText(std::string_view s) {
  if (s.find(':') == std::string_view::npos) return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return IsHex(c) || c == ':' || c == '.'; });
}

// The result keeps the brackets and the port, which SplitHostPort separates later:
// "[fe80::1%25en0]:80" becomes "[fe80::1%en0]:80".
Expected<std::string> ParseHost(std::string_view host) {
  if (!host.empty() && host[0] == '[') {
    const size_t close = host.rfind(']');
    if (close == std::string_view::npos) return Fail("missing ']' in host");
    const std::string_view colon_port = host.substr(close + 1);
    if (!ValidOptionalPort(colon_port)) {
      return Fail("invalid port " + QuoteText(colon_port) + " after host");
    }
    // A zone ("%25" then any escaped name) may follow the address inside the brackets.
    const std::string_view inner = host.substr(1, close - 1);
    const size_t zone = inner.find("%25");
    // Without a zone, `zone` is npos and substr yields the whole inner text.
    if (!IsIPv6LiteralText(inner.substr(0, zone))) {
      return Fail("invalid IPv6 literal " + QuoteText(host.substr(0, close + 1)) + " in host");
    }
    if (zone != std::string_view::npos) {
      // `zone` counts from after the '[', hence the 1: for "[fe80::1%25en0]" it is 7, and the
      // first 8 bytes of host are "[fe80::1".
      auto address = Unescape(host.substr(0, 1 + zone), Part::kHost);
      if (!address) return address;
      auto zone_text = Unescape(inner.substr(zone), Part::kZone);
      if (!zone_text) return zone_text;
      auto tail = Unescape(host.substr(close), Part::kHost);
      if (!tail) return tail;
      return *address + *zone_text + *tail;
    }
  } else {
    // Brackets belong only around a leading IPv6 literal.
    const size_t bracket = host.find_first_of("[]");
    if (bracket != std::string_view::npos) {
      return Fail("invalid character " + QuoteText(host.substr(bracket, 1)) + " in host name");
    }
    const size_t colon = host.rfind(':');
    if (colon != std::string_view::npos && !ValidOptionalPort(host.substr(colon))) {
      return Fail("invalid port " + QuoteText(host.substr(colon)) + " after host");
    }
  }
  return Unescape(host, Part::kHost);
}

// Runs on the still escaped text, so '%' has to pass; '@' may occur because ParseAuthority splits
// at the last one.
bool ValidUserinfo(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) {
    if (IsAlpha(c) || IsDigit(c)) return true;
    switch (c) {
      case '-':
      case '.':
      case '_':
      case ':':
      case '~':
      case '!':
      case '$':
      case '&':
      case '\'':
      case '(':
      case ')':
      case '*':
      case '+':
      case ',':
      case ';':
      case '=':
      case '%':
      case '@':
        return true;
      default:
        return false;
    }
  });
}

Error ParseAuthority(std::string_view authority, URL& u) {
  // With "a@b@host" the last '@' counts: the user information is "a@b" and the host is "host".
  const size_t at = authority.rfind('@');
  auto host = ParseHost(at == std::string_view::npos ? authority : authority.substr(at + 1));
  if (!host) return host.error();
  u.host = std::move(*host);
  if (at == std::string_view::npos) return {};

  const std::string_view userinfo = authority.substr(0, at);
  if (!ValidUserinfo(userinfo)) return Error("invalid userinfo");
  u.has_user = true;
  // The first colon divides the two, so "u:p:q" has the password "p:q". Splitting before decoding
  // lets a name contain a colon written as "%3A".
  const size_t colon = userinfo.find(':');
  auto name = Unescape(userinfo.substr(0, colon), Part::kUserinfo);
  if (!name) return name.error();
  u.username = std::move(*name);
  if (colon != std::string_view::npos) {
    auto password = Unescape(userinfo.substr(colon + 1), Part::kUserinfo);
    if (!password) return password.error();
    // Tells "u:@h", with an empty password, from "u@h", which has none.
    u.has_password = true;
    u.password = std::move(*password);
  }
  return {};
}

// `raw` with the user information of its authority replaced, so that error texts never
// carry a password.
std::string Redact(std::string_view raw) {
  auto split = SplitScheme(raw);
  const std::string_view rest = split ? split->second : raw;
  if (!rest.starts_with("//")) return std::string(raw);
  const size_t start = static_cast<size_t>(rest.data() - raw.data()) + 2;
  const size_t end = std::min(raw.find_first_of("/?#", start), raw.size());
  const size_t at = raw.substr(start, end - start).rfind('@');
  if (at == std::string_view::npos) return std::string(raw);
  return std::string(raw.substr(0, start)) + "***" + std::string(raw.substr(start + at));
}

// Splits host:port the way Hostname and Port read it: the port only when the text after the
// last colon is digits, the brackets of a literal dropped.
std::pair<std::string_view, std::string_view> SplitHostPort(std::string_view host) {
  std::string_view port;
  const size_t colon = host.rfind(':');
  // "[::1]:80" gives "::1" and "80". In "[::1]" the text after the last colon is "1]", which is
  // not all digits, so no port is split off.
  if (colon != std::string_view::npos && ValidOptionalPort(host.substr(colon))) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return {host, port};
}

Expected<URL> ParseReference(std::string_view raw) {
  URL u;
  if (raw == "*") {
    u.path = u.raw_path = "*";
    return u;
  }
  auto split = SplitScheme(raw);
  if (!split) return Fail(split.error());
  u.scheme = ToLowerASCII(std::string(split->first));
  std::string_view rest = split->second;

  if (rest.ends_with('?') && std::count(rest.begin(), rest.end(), '?') == 1) {
    u.force_query = true;
    rest.remove_suffix(1);
  } else if (const size_t q = rest.find('?'); q != std::string_view::npos) {
    u.raw_query = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }

  if (!rest.starts_with('/')) {
    if (!u.scheme.empty()) {
      // "mailto:a@b" ends here with "a@b" kept undecoded, and its host and path stay empty.
      u.opaque = std::string(rest);
      return u;
    }
    // "host:80/x" without a scheme would be misread as a path whose first segment holds
    // a colon.
    if (rest.substr(0, rest.find('/')).find(':') != std::string_view::npos) {
      return Fail("first path segment in URL cannot contain colon");
    }
  }

  if ((!u.scheme.empty() || !rest.starts_with("///")) && rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    // Cleared first, so an authority with no slash after it leaves an empty path.
    rest = {};
    if (const size_t slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    if (Error err = ParseAuthority(authority, u)) return Fail(std::move(err));
  }

  auto path = Unescape(rest, Part::kPath);
  if (!path) return Fail(path.error());
  u.path = std::move(*path);
  // The undecoded form keeps what decoding loses: "/a%2Fb" has the path "/a/b", in which the
  // escaped slash looks like a separator.
  u.raw_path = std::string(rest);
  return u;
}

}  // namespace

std::string URL::Hostname() const { return std::string(SplitHostPort(host).first); }

std::string URL::Port() const { return std::string(SplitHostPort(host).second); }

Expected<URL> ParseURL(std::string_view raw) {
  // `shown` is passed separately because errors from ParseReference show the text without its
  // fragment, while the other errors show all of it.
  auto fail = [](std::string_view shown, const Error& why) {
    return Fail("parse " + QuoteText(Redact(shown)) + ": " + why.text());
  };
  if (std::any_of(raw.begin(), raw.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
    return fail(raw, Error("invalid control character in URL"));
  }
  // The fragment goes first, so a '?', '/' or ':' inside it cannot affect how the rest is split.
  const size_t hash = raw.find('#');
  const std::string_view reference = raw.substr(0, hash);
  auto u = ParseReference(reference);
  if (!u) return fail(reference, u.error());
  if (hash != std::string_view::npos) {
    auto fragment = Unescape(raw.substr(hash + 1), Part::kFragment);
    if (!fragment) return fail(raw, fragment.error());
    u->fragment = std::move(*fragment);
  }
  return u;
}

}  // namespace tna::base

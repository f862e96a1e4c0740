/*
 * Turns durations and pieces of command output into numbers fit for a record. SearchShort finds a
 * match and MatchedNumber passes one of its submatches to ParseFloat. ParseFloat checks the syntax
 * itself before std::from_chars converts, because from_chars takes neither underscores nor a 0x
 * prefix and does not say whether an out-of-range number was too large or too small.
 */
#include "collector/util.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <string>

#include "base/strings.h"

namespace tna::collector {

double milliseconds(std::chrono::nanoseconds d) {
  // The integer division does the cutting and the division by a double keeps the three decimals;
  // 999 ns gives 0.
  return static_cast<double>(d.count() / 1000) / 1000;
}

namespace {

bool IsDigit(char c, bool hex) {
  if (c >= '0' && c <= '9') return true;
  if (!hex) return false;
  // Setting this bit turns an upper-case letter into its lower-case form, so one range test serves
  // both.
  c = static_cast<char>(c | 0x20);
  return c >= 'a' && c <= 'f';
}

// An underscore may only stand between two digits, or between a base prefix and a digit.
bool UnderscoresOK(std::string_view s, bool hex) {
  // Holds the kind of the last character: '^' for the start, '0' for a digit, '_' for an
  // underscore, '!' for anything else. "1_000" passes; "_1", "1__0" and "1_" do not.
  char saw = '^';
  size_t i = 0;
  if (hex) {
    i = 2;
    // The prefix counts as a digit, so "0x_1p0" passes.
    saw = '0';
  }
  for (; i < s.size(); ++i) {
    if (IsDigit(s[i], hex)) {
      saw = '0';
    } else if (s[i] == '_') {
      if (saw != '0') return false;
      saw = '_';
    } else {
      if (saw == '_') return false;
      saw = '!';
    }
  }
  return saw != '_';
}

// Whether a number that could not be represented was too large (rather than too small):
// the power of its leading significant digit decides.
bool TooLarge(std::string_view mantissa, long long exp, bool hex) {
  long long pos = 0;  // power of the base at the first significant digit, plus one
  bool seen_point = false, found = false;
  for (char c : mantissa) {
    if (c == '.') {
      seen_point = true;
    } else if (!found && c == '0') {
      if (seen_point) --pos;
    } else {
      found = true;
      if (!seen_point) ++pos;
    }
  }
  // "1e400" gives 1 + 400, too large; "0.001e-400" gives -2 - 400, too small. A hexadecimal digit
  // is worth four powers of two, the base its exponent counts in.
  return (hex ? pos * 4 : pos) + exp > 0;
}

}  // namespace

double ParseFloat(std::string_view value) {
  std::string_view s = value;
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (base::EqualFoldASCII(s, "inf") || base::EqualFoldASCII(s, "infinity")) {
    double inf = std::numeric_limits<double>::infinity();
    return negative ? -inf : inf;
  }
  // Compares `value`, sign included, so "+nan" does not match here and ends as 0 for want of
  // digits.
  if (base::EqualFoldASCII(value, "nan")) return std::numeric_limits<double>::quiet_NaN();

  const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  size_t i = hex ? 2 : 0;
  bool digits = false, point = false, underscores = false;
  for (; i < s.size(); ++i) {
    if (s[i] == '_') {
      underscores = true;
    } else if (s[i] == '.' && !point) {
      point = true;
    } else if (IsDigit(s[i], hex)) {
      digits = true;
    } else {
      break;
    }
  }
  if (!digits) return 0;
  const size_t mantissa_end = i;
  long long exp = 0;
  const char exp_char = hex ? 'p' : 'e';
  if (i < s.size() && (s[i] | 0x20) == exp_char) {
    ++i;
    bool exp_negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) exp_negative = s[i++] == '-';
    bool exp_digits = false;
    for (; i < s.size(); ++i) {
      if (s[i] == '_') {
        underscores = true;
      } else if (s[i] >= '0' && s[i] <= '9') {
        exp_digits = true;
        // Stops growing at six digits, so a long exponent cannot overflow. The figure serves only
        // TooLarge; from_chars reads the exponent from the text.
        if (exp < 100000) exp = exp * 10 + (s[i] - '0');
      } else {
        break;
      }
    }
    if (!exp_digits) return 0;
    if (exp_negative) exp = -exp;
  } else if (hex) {
    return 0;  // a hexadecimal number needs its binary exponent
  }
  // Anything left over spoils the whole number: "12ms" gives 0, not 12.
  if (i != s.size()) return 0;
  if (underscores && !UnderscoresOK(s, hex)) return 0;

  std::string clean;
  clean.reserve(s.size());
  for (char c : s.substr(hex ? 2 : 0)) {
    if (c != '_') clean += c;
  }
  double v = 0;
  auto r = std::from_chars(clean.data(), clean.data() + clean.size(), v,
                           hex ? std::chars_format::hex : std::chars_format::general);
  // from_chars leaves `v` untouched in this case, so infinity or zero has to be chosen here.
  if (r.ec == std::errc::result_out_of_range) {
    std::string mantissa;
    for (char c : s.substr(hex ? 2 : 0, mantissa_end - (hex ? 2 : 0))) {
      if (c != '_') mantissa += c;
    }
    v = TooLarge(mantissa, exp, hex) ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (r.ec != std::errc() || r.ptr != clean.data() + clean.size()) {
    return 0;
  }
  return negative ? -v : v;
}

bool SearchShort(std::string_view text, const std::regex& pattern, std::cmatch& m) {
  constexpr size_t kMaxSearched = 1024;
  const auto search = [&](std::string_view s) {
    return s.size() <= kMaxSearched && std::regex_search(s.data(), s.data() + s.size(), m, pattern);
  };
  if (text.size() <= kMaxSearched) return search(text);
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    // A match holds pointers into the caller's text, not a copy, so that text must outlive `m`.
    if (search(text.substr(0, nl))) return true;
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return false;
}

// A group that took no part in the match has length 0 and reads as 0.
double MatchedNumber(const std::cmatch& m, int i) {
  const double v = ParseFloat(std::string_view(m[i].first, static_cast<size_t>(m[i].length())));
  return std::isfinite(v) ? v : 0;
}

}  // namespace tna::collector

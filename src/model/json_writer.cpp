#include "model/json_writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>

#include "base/utf8.h"
#include "model/time_text.h"

namespace tna::model {

namespace {

// Bytes copied into a string as they are; everything else takes the slow path (escape, or a
// UTF-8 check for bytes from 0x80 up).
constexpr std::array<bool, 256> kPlainByte = [] {
  std::array<bool, 256> t{};
  for (int c = 0x20; c < 0x80; ++c) t[c] = true;
  t['"'] = t['\\'] = t['<'] = t['>'] = t['&'] = false;
  return t;
}();

// True when any of the eight bytes in `x` is not a plain byte.
constexpr bool AnyNonPlain(uint64_t x) {
  constexpr uint64_t kOnes = 0x0101010101010101;
  constexpr uint64_t kHighs = 0x8080808080808080;
  auto has_zero = [](uint64_t v) { return (v - kOnes) & ~v & kHighs; };
  uint64_t hits = (x & kHighs) | ((x - kOnes * 0x20) & ~x & kHighs);
  hits |= has_zero(x ^ (kOnes * '"')) | has_zero(x ^ (kOnes * '\\')) | has_zero(x ^ (kOnes * '<')) |
          has_zero(x ^ (kOnes * '>')) | has_zero(x ^ (kOnes * '&'));
  return hits != 0;
}

// Appends at most `max` bytes written by `fill(char* at)`, which returns the end of what it
// wrote. Writing in place spares the many small copies of building text piece by piece.
template <class Fill>
void AppendBounded(std::string& out, size_t max, Fill fill) {
  size_t old = out.size();
  out.resize_and_overwrite(
      old + max, [&](char* buf, size_t) { return static_cast<size_t>(fill(buf + old) - buf); });
}

// Copies without a library call for the short pieces a record is made of.
char* Put(char* p, const char* s, size_t n) {
  if (n >= 8 && n <= 16) {
    // Two overlapping eight-byte moves cover every length from 8 to 16.
    std::memcpy(p, s, 8);
    std::memcpy(p + n - 8, s + n - 8, 8);
  } else if (n >= 4 && n < 8) {
    std::memcpy(p, s, 4);
    std::memcpy(p + n - 4, s + n - 4, 4);
  } else if (n > 0 && n < 4) {
    p[0] = s[0];
    p[n / 2] = s[n / 2];
    p[n - 1] = s[n - 1];
  } else if (n > 16) {
    std::memcpy(p, s, n);
  }
  return p + n;
}

char* Put(char* p, std::string_view s) { return Put(p, s.data(), s.size()); }

// Length of the run of plain bytes in s[i..stop).
size_t PlainRun(std::string_view s, size_t i, size_t stop) {
  const char* src = s.data();
  size_t j = i;
  for (; j + 8 <= stop; j += 8) {
    uint64_t block;
    std::memcpy(&block, src + j, 8);
    if (AnyNonPlain(block)) break;
  }
  if (j < stop && j + 8 > stop && stop - i >= 8) {
    // The last eight bytes overlap the plain run found so far: one check covers the tail.
    uint64_t block;
    std::memcpy(&block, src + stop - 8, 8);
    if (!AnyNonPlain(block)) return stop - i;
  }
  while (j < stop && kPlainByte[static_cast<unsigned char>(src[j])]) ++j;
  return j - i;
}

// Input bytes escaped per step of AppendQuoted, which bounds the room one step reserves.
constexpr size_t kEscapeStep = 4096;
// The most one input byte can become ("\u00XX", "\ufffd"), and the most one step can read
// beyond its stop (the rest of a UTF-8 sequence).
constexpr size_t kMaxEscapeGrowth = 6;
constexpr size_t kStepOverrun = 3;

// Writes s[i..] escaped at `p` until i reaches `stop` (or up to three bytes beyond, to finish
// a UTF-8 sequence); advances i.
char* EscapeInto(char* p, std::string_view s, size_t& i, size_t stop) {
  static constexpr char kHex[] = "0123456789abcdef";
  const char* src = s.data();
  while (i < stop) {
    size_t run = PlainRun(s, i, stop);
    p = Put(p, src + i, run);
    i += run;
    if (i == stop) break;
    auto c = static_cast<unsigned char>(src[i]);
    if (c >= 0x80) {
      size_t len = base::Utf8SequenceLength(s, i);
      if (len == 0) {
        p = Put(p, "\\ufffd");
        ++i;
      } else if (len == 3 && c == 0xE2 && src[i + 1] == '\x80' &&
                 (src[i + 2] == '\xA8' || src[i + 2] == '\xA9')) {
        // JavaScript reads these two as line ends inside string literals.
        p = Put(p, src[i + 2] == '\xA8' ? "\\u2028" : "\\u2029");
        i += 3;
      } else {
        p = Put(p, src + i, len);
        i += len;
      }
      continue;
    }
    ++i;
    switch (c) {
      case '"':
        p = Put(p, "\\\"");
        break;
      case '\\':
        p = Put(p, "\\\\");
        break;
      case '\n':
        p = Put(p, "\\n");
        break;
      case '\r':
        p = Put(p, "\\r");
        break;
      case '\t':
        p = Put(p, "\\t");
        break;
      default:  // other controls, < > &
        p = Put(p, "\\u00");
        *p++ = kHex[c >> 4];
        *p++ = kHex[c & 0xF];
        break;
    }
  }
  return p;
}

// Writes [,]"s" followed by `close` (a quote, or a quote and a colon for member names).
void AppendQuoted(std::string& out, bool comma, std::string_view s, std::string_view close) {
  size_t i = 0;
  bool first = true;
  // Long texts go in steps so that the room reserved stays a small multiple of one step.
  do {
    size_t stop = std::min(s.size(), i + kEscapeStep);
    size_t max = (stop - i + kStepOverrun) * kMaxEscapeGrowth + 4;
    AppendBounded(out, max, [&](char* p) {
      if (first) {
        if (comma) *p++ = ',';
        *p++ = '"';
      }
      p = EscapeInto(p, s, i, stop);
      if (i >= s.size()) p = Put(p, close);
      return p;
    });
    first = false;
  } while (i < s.size());
}

// Shortest round-trip digits, laid out in plain notation for 1e-6 <= |v| < 1e21 and in
// exponent notation (no leading exponent zeros) outside. `v` is finite; `p` has room for 32
// bytes. Returns the end of the text.
char* WriteFloat(char* p, double v) {
  if (v == 0) {
    if (std::signbit(v)) *p++ = '-';
    *p++ = '0';
    return p;
  }
  char sci[32];
  const char* end = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific).ptr;
  // sci holds [-]d[.ddd]e(+|-)dd[d]
  const char* q = sci;
  if (*q == '-') *p++ = *q++;
  char digits[20];
  int n = 0;
  for (; *q != 'e'; ++q)
    if (*q != '.') digits[n++] = *q;
  ++q;  // 'e'
  char exp_sign = *q++;
  const char* exp_digits = q;
  int exp = 0;
  for (; q < end; ++q) exp = exp * 10 + (*q - '0');
  if (exp_sign == '-') exp = -exp;

  double mag = std::fabs(v);
  if (mag < 1e-6 || mag >= 1e21) {
    *p++ = digits[0];
    if (n > 1) {
      *p++ = '.';
      p = Put(p, {digits + 1, static_cast<size_t>(n - 1)});
    }
    *p++ = 'e';
    *p++ = exp_sign;
    while (exp_digits < end - 1 && *exp_digits == '0') ++exp_digits;
    return Put(p, {exp_digits, static_cast<size_t>(end - exp_digits)});
  }
  int point = exp + 1;  // digits before the decimal point
  if (point <= 0) {
    p = Put(p, "0.");
    for (int k = point; k < 0; ++k) *p++ = '0';
    return Put(p, {digits, static_cast<size_t>(n)});
  }
  if (point >= n) {
    p = Put(p, {digits, static_cast<size_t>(n)});
    for (int k = n; k < point; ++k) *p++ = '0';
    return p;
  }
  p = Put(p, {digits, static_cast<size_t>(point)});
  *p++ = '.';
  return Put(p, {digits + point, static_cast<size_t>(n - point)});
}

}  // namespace

void JsonWriter::Separate() {
  if (need_comma_) out_.push_back(',');
}

void JsonWriter::BeginObject() {
  Separate();
  out_.push_back('{');
  need_comma_ = false;
}

void JsonWriter::EndObject() {
  out_.push_back('}');
  need_comma_ = true;
}

void JsonWriter::BeginArray() {
  Separate();
  out_.push_back('[');
  need_comma_ = false;
}

void JsonWriter::EndArray() {
  out_.push_back(']');
  need_comma_ = true;
}

void JsonWriter::Key(std::string_view name) {
  AppendQuoted(out_, need_comma_, name, "\":");
  need_comma_ = false;
}

void JsonWriter::KnownKey(JsonName name) {
  std::string_view text = name.text();
  AppendBounded(out_, text.size() + 4, [&](char* p) {
    if (need_comma_) *p++ = ',';
    *p++ = '"';
    p = Put(p, text);
    *p++ = '"';
    *p++ = ':';
    return p;
  });
  need_comma_ = false;
}

void JsonWriter::String(std::string_view s) {
  AppendQuoted(out_, need_comma_, s, "\"");
  need_comma_ = true;
}

void JsonWriter::Int(int64_t v) {
  AppendBounded(out_, 24, [&](char* p) {
    if (need_comma_) *p++ = ',';
    return std::to_chars(p, p + 21, v).ptr;
  });
  need_comma_ = true;
}

void JsonWriter::Uint(uint64_t v) {
  AppendBounded(out_, 24, [&](char* p) {
    if (need_comma_) *p++ = ',';
    return std::to_chars(p, p + 21, v).ptr;
  });
  need_comma_ = true;
}

void JsonWriter::Float(double v) {
  if (!std::isfinite(v)) {
    // Nothing is written: the text is unusable once the writer has failed.
    if (!error_)
      error_ = base::Error(std::string("json: unsupported value: ") + (std::isnan(v) ? "NaN"
                                                                       : v > 0       ? "+Inf"
                                                                                     : "-Inf"));
    need_comma_ = true;
    return;
  }
  AppendBounded(out_, 33, [&](char* p) {
    if (need_comma_) *p++ = ',';
    return WriteFloat(p, v);
  });
  need_comma_ = true;
}

void JsonWriter::Bool(bool v) {
  Separate();
  out_.append(v ? "true" : "false");
  need_comma_ = true;
}

void JsonWriter::Null() {
  Separate();
  out_.append("null");
  need_comma_ = true;
}

void JsonWriter::TimeValue(const Time& t) {
  Separate();
  need_comma_ = true;
  out_.push_back('"');
  if (!AppendTime(out_, t)) {
    if (!error_)
      error_ = base::Error(
          "json: unsupported value: time outside the years 0001 to 9999 or offset not in whole "
          "minutes below 24 hours");
    return;
  }
  out_.push_back('"');
}

}  // namespace tna::model

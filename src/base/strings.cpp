/*
 * Small text helpers that work on bytes and ignore the locale; the trimming functions return views
 * into their argument, so its storage must outlive the result.
 */
#include "base/strings.h"

namespace tna::base {

namespace {
char LowerASCII(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

std::string_view Trim(std::string_view s, std::string_view cut) {
  size_t b = s.find_first_not_of(cut);
  // Nothing is left of an empty or fully cut text; going on would call substr with npos, which
  // throws.
  if (b == std::string_view::npos) return {};
  // For "  ab ", b is 2 and the last kept byte is at 3, so the length is 3 - 2 + 1 = 2.
  return s.substr(b, s.find_last_not_of(cut) - b + 1);
}

std::string_view TrimRight(std::string_view s, std::string_view cut) {
  size_t e = s.find_last_not_of(cut);
  return e == std::string_view::npos ? std::string_view() : s.substr(0, e + 1);
}

std::string ToLowerASCII(std::string s) {
  for (char& c : s) c = LowerASCII(c);
  return s;
}

bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerASCII(a[i]) != LowerASCII(b[i])) return false;
  }
  return true;
}

std::string HexText(std::string_view bytes, char separator) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  if (bytes.empty()) return out;
  out.reserve(bytes.size() * (separator ? 3 : 2));
  for (size_t i = 0; i < bytes.size(); ++i) {
    if (i && separator) out.push_back(separator);
    // A negative char would give a negative index into kHex.
    const auto b = static_cast<unsigned char>(bytes[i]);
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xf]);
  }
  return out;
}

}  // namespace tna::base

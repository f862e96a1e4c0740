#pragma once

#include <string>
#include <string_view>

namespace tna::base {

// The ASCII white space that Go's strings.TrimSpace cuts.
inline constexpr std::string_view kSpace = " \t\n\v\f\r";

// `s` without the leading and trailing bytes found in `cut`.
std::string_view Trim(std::string_view s, std::string_view cut = kSpace);
// `s` without the trailing bytes found in `cut`.
std::string_view TrimRight(std::string_view s, std::string_view cut);

// `s` with ASCII letters in lower case; every other byte as it was, whatever the locale.
std::string ToLowerASCII(std::string s);
// Equality with ASCII letters compared without case.
bool EqualFoldASCII(std::string_view a, std::string_view b);

// Two lower-case hexadecimal digits for each byte of `bytes`, with `separator` between bytes
// unless it is '\0': "0a1b" or "0a:1b".
std::string HexText(std::string_view bytes, char separator = '\0');

}  // namespace tna::base

#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The one reading and writing of UTF-8 that every text of outside origin goes through.
namespace tna::base {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// Length of the well-formed UTF-8 sequence that starts at s[i] (1 for an ASCII byte), or 0
// when s[i] starts none: a stray continuation byte, an overlong form, an encoded surrogate, a
// code point above U+10FFFF, or a sequence cut short by the end of `s`.
size_t Utf8SequenceLength(std::string_view s, size_t i);

// The character at s[i], with i moved past it. A byte that starts no well-formed sequence is a
// character of its own, U+FFFD.
char32_t NextRune(std::string_view s, size_t& i);

// `s` with every byte that starts no well-formed sequence replaced by U+FFFD.
std::string ValidUtf8(std::string_view s);

// Appends the UTF-8 form of `c`; a surrogate or a value above U+10FFFF is written as U+FFFD.
void AppendUtf8(std::string& out, char32_t c);

}  // namespace tna::base

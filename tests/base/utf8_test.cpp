#include "base/utf8.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tna::base {
namespace {

std::vector<char32_t> Runes(std::string_view s) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < s.size();) out.push_back(NextRune(s, i));
  return out;
}

constexpr char32_t kBad = kReplacementCharacter;

TEST(Utf8Test, DecodesWellFormedAndReplacesEachBadByte) {
  const struct {
    const char* name;
    std::string in;
    std::vector<char32_t> want;
  } cases[] = {
      {"ascii", "a~", {'a', '~'}},
      {"two bytes, both ends", "\xC2\x80\xDF\xBF", {0x80, 0x7FF}},
      {"three bytes, both ends", "\xE0\xA0\x80\xEF\xBF\xBF", {0x800, 0xFFFF}},
      {"around the surrogates", "\xED\x9F\xBF\xEE\x80\x80", {0xD7FF, 0xE000}},
      {"four bytes, both ends", "\xF0\x90\x80\x80\xF4\x8F\xBF\xBF", {0x10000, 0x10FFFF}},
      {"overlong two", "\xC0\x80", {kBad, kBad}},
      {"overlong three", "\xE0\x9F\xBF", {kBad, kBad, kBad}},
      {"overlong four", "\xF0\x8F\xBF\xBF", {kBad, kBad, kBad, kBad}},
      {"surrogate", "\xED\xA0\x80", {kBad, kBad, kBad}},
      {"above U+10FFFF", "\xF4\x90\x80\x80", {kBad, kBad, kBad, kBad}},
      {"lead bytes that start nothing", "\xF5\x80\x80\xFF", {kBad, kBad, kBad, kBad}},
      {"stray continuation", "a\x80z", {'a', kBad, 'z'}},
      {"cut short by the end", "\xE2\x82", {kBad, kBad}},
      {"cut short by the next character", "\xE2\x82z", {kBad, kBad, 'z'}},
      {"nul is a character", std::string("\0\xC3\xA9", 3), {0, 0xE9}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Runes(c.in), c.want) << c.name;
    // The valid copy holds the same characters, each bad byte as U+FFFD.
    std::string want_text;
    for (char32_t r : c.want) AppendUtf8(want_text, r);
    EXPECT_EQ(ValidUtf8(c.in), want_text) << c.name;
  }
}

TEST(Utf8Test, SequenceLengthAtAnyPosition) {
  const struct {
    std::string in;
    size_t at, want;
  } cases[] = {
      {"a", 0, 1},
      {"ab\xC3\xA9", 2, 2},
      {"\xE2\x82\xAC", 0, 3},
      {"x\xF0\x9F\x98\x80", 1, 4},
      {"\xC3\xA9", 1, 0},  // inside a sequence
      {"\xC1\xBF", 0, 0},
      {"\xED\xBF\xBF", 0, 0},
      {"x\xF0\x9F\x98", 1, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8SequenceLength(c.in, c.at), c.want) << c.in;
}

TEST(Utf8Test, EncodesWhatItDecodes) {
  for (char32_t c :
       {0x0u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xD7FFu, 0xE000u, 0xFFFFu, 0x10000u, 0x10FFFFu}) {
    std::string s;
    AppendUtf8(s, c);
    size_t i = 0;
    EXPECT_EQ(NextRune(s, i), c) << std::hex << static_cast<uint32_t>(c);
    EXPECT_EQ(i, s.size()) << std::hex << static_cast<uint32_t>(c);
  }
  for (char32_t c : {0xD800u, 0xDFFFu, 0x110000u}) {
    std::string s;
    AppendUtf8(s, c);
    EXPECT_EQ(s, "\xEF\xBF\xBD") << std::hex << static_cast<uint32_t>(c);
  }
}

}  // namespace
}  // namespace tna::base

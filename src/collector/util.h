#pragma once

#include <chrono>
#include <regex>
#include <string_view>

namespace tna::collector {

// `d` cut to whole microseconds, in milliseconds: 1'234'567 ns gives 1.234.
double milliseconds(std::chrono::nanoseconds d);

// The whole of `value` read as a floating-point number (Go's literal syntax): an
// out-of-range number gives +-Inf or 0, and text that is not one number gives 0.
double ParseFloat(std::string_view value);

// Searches `text` for `pattern`: the whole text when it is at most 1 KiB, else line by line,
// skipping lines longer than that. std::regex recurses once per character that a repeat
// takes, and a long run of digits or blanks would overflow the stack; the texts searched
// (command output) are short, and their matches never span lines.
bool SearchShort(std::string_view text, const std::regex& pattern, std::cmatch& m);

// Submatch `i` read by ParseFloat; a number too large for a double reads as 0, because a record
// holding an infinity cannot be written.
double MatchedNumber(const std::cmatch& m, int i);

}  // namespace tna::collector

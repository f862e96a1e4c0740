#pragma once

#include <chrono>
#include <string_view>

namespace tna::collector {

// `d` cut to whole microseconds, in milliseconds: 1'234'567 ns gives 1.234.
double milliseconds(std::chrono::nanoseconds d);

// Decimal number from text; the parser's value on a partial parse, 0 for no number at all.
double atof(std::string_view value);

}  // namespace tna::collector

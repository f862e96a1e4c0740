#pragma once

#include <chrono>
#include <string_view>

namespace tna::collector {

// `d` cut to whole microseconds, in milliseconds: 1'234'567 ns gives 1.234.
double milliseconds(std::chrono::nanoseconds d);

// The whole of `value` read as a floating-point number (Go's literal syntax): an
// out-of-range number gives +-Inf or 0, and text that is not one number gives 0.
double atof(std::string_view value);

// `s` without leading and trailing ASCII white space.
std::string_view trimSpace(std::string_view s);

}  // namespace tna::collector

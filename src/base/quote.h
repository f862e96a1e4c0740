#pragma once

#include <string>
#include <string_view>

namespace tna::base {

// `s` as a double-quoted literal with Go's escapes for quotes, backslashes and control bytes:
// the form error texts use to show a value that may hold anything.
std::string QuoteText(std::string_view s);

}  // namespace tna::base

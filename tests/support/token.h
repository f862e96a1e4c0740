#pragma once

#include <string>

namespace tna::testing {

// The bearer token of the tests' and benchmarks' collectors: 48 hex digits, as the agent's
// settings want; made up, valid nowhere.
inline const std::string kToken = "0123456789abcdef0123456789abcdef0123456789abcdef";

}  // namespace tna::testing

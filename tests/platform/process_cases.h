#pragma once

// Cases of running programs that read the same on every system, for the Linux tests
// (tests/platform/process_test.cpp) and the Windows ones (tests/windows/platform).

#include <string>
#include <vector>

namespace tna::platform::testing {

// Arguments a started program must get byte for byte: blanks, empty ones, quotes, backslashes
// inside, at the end and before a quote (the Windows command line's rules), and what a shell
// would expand or run.
inline const std::vector<std::string> kArgumentsThatArriveUnchanged = {
    "plain",      "two words",   "",          "say \"hi\"", "back\\slash",
    "trailing\\", "both \\\"\\", "tab\there", "a b",        "$(touch x)",
    "; rm -rf /", "'\"",         "*",         "-n",
};

}  // namespace tna::platform::testing

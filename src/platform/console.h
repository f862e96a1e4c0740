#pragma once

#include <string_view>

namespace tna::platform {

// Writes `text` to standard error unchanged (no line-end translation), in as few writes as the
// platform allows. Errors are ignored: there is nowhere left to report them.
void WriteStandardError(std::string_view text);

}  // namespace tna::platform

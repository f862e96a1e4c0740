#pragma once

#include <string>
#include <string_view>

namespace tna::platform {

// Lower-case hexadecimal SHA-1 of `data` (40 digits); empty when the system's digest fails.
std::string Sha1Hex(std::string_view data);

}  // namespace tna::platform

#pragma once

#ifndef _WIN32
#error "Windows only"
#endif

// Windows only: the system's texts as UTF-8, for every Windows implementation of the
// platform layer and of src/net.

#include <cstdint>
#include <string>
#include <string_view>

namespace tna::platform::win {

// UTF-8 to UTF-16 and back; invalid sequences become U+FFFD.
std::wstring Wide(std::string_view utf8);
std::string Narrow(std::wstring_view utf16);

// The system's message for a Win32 error code, without the trailing line break
// ("The system cannot find the file specified."), or "winapi error #N".
std::string ErrorText(uint32_t code);

}  // namespace tna::platform::win

#pragma once

#ifndef _WIN32
#error "Windows only"
#endif

// Helpers shared by the *_windows.cpp files of platform/.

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

// Starts Windows Sockets once for the process; later calls do nothing.
void EnsureSockets();

}  // namespace tna::platform::win

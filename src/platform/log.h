#pragma once

#include <string_view>

namespace tna::platform {

// Writes one line to standard error: local date "YYYY/MM/DD", local time "HH:MM:SS", a space
// and the message, with a line feed added when missing. Safe from any thread.
void Log(std::string_view message);

// Log, then end the process with status 1.
[[noreturn]] void Fatal(std::string_view message);

}  // namespace tna::platform

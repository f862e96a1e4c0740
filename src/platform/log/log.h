#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tna::platform {

// Writes one line: local date "YYYY/MM/DD", local time "HH:MM:SS", a space and the message,
// with a line feed added when missing. The line goes to standard error, or, when that is shown
// nowhere (StandardErrorShown), to the log file that SetLogFileFolder names. Safe from any
// thread.
void Log(std::string_view message);

// Log, then end the process with status 1.
[[noreturn]] void Fatal(std::string_view message);

// The size at which the log file moves to its older generation ("agent.log.1").
inline constexpr uint64_t kLogFileLimit = 1 << 20;

// Names the folder of the log file "agent.log" that takes the lines nobody would see on
// standard error; created with its folder when the first such line comes. Where standard
// error is shown, it changes nothing. May be called again to move the file.
void SetLogFileFolder(const std::string& folder);

}  // namespace tna::platform

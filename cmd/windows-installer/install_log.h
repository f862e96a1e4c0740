#pragma once

#include <string>
#include <string_view>

namespace tna::installer {

// Opens the install log for appending (created with 0600). A failure leaves logging off.
void openLog(const std::string& path);

// Closes the install log; logging is off until the next openLog.
void closeLog();

// Appends "<time stamp> <line>\n" when the log is open; write errors are ignored.
void logLine(std::string_view line);

// Local time in RFC 3339 form without fractions: 2024-03-01T14:05:09-03:00, or ...Z at UTC.
std::string nowString();

// The open log's path, else "tresnel-agent-install.log" in the temporary folder.
std::string logPath();

}  // namespace tna::installer

#pragma once

#include <string>
#include <string_view>

// The logon task, registered from a definition document rather than from command-line
// switches: only a definition can set the working directory and lift the scheduler's
// battery and run-time defaults.
namespace tna::installer {

struct LogonTask {
  std::string user;              // the account whose logon starts it, as domain\user
  std::string program;           // the executable's path
  std::string arguments;         // the command line after the program
  std::string workingDirectory;  // where relative paths of the program resolve
};

// The definition: started at `user`'s logon with that user's interactive token and least
// privilege, no battery conditions, no run-time limit, one instance at a time, restarted on
// failure three times a minute apart. UTF-8 text whose declaration names UTF-16: write it
// with Utf16File.
std::string LogonTaskXml(const LogonTask& task);

// `text` with &, <, >, " and ' as XML entities.
std::string EscapeXml(std::string_view text);

// UTF-8 `text` as UTF-16 little-endian bytes after a byte-order mark, the encoding of the
// scheduler's own exported definitions; a malformed byte becomes U+FFFD.
std::string Utf16File(std::string_view text);

}  // namespace tna::installer

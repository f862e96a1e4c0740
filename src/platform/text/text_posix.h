#pragma once

#ifdef _WIN32
#error "POSIX only: Windows reports its own error codes"
#endif

#include <cstring>
#include <string>

namespace tna::platform {

// The C library's text for `err` with a lower-case first letter, as the platform's error
// texts read ("no such file or directory"). POSIX builds only.
inline std::string ErrnoText(int err) {
  char buf[256];
  std::string text = strerror_r(err, buf, sizeof buf);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
    text[0] = static_cast<char>(text[0] - 'A' + 'a');
  return text;
}

}  // namespace tna::platform

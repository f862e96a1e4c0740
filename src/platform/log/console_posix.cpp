#include <unistd.h>

#include <cerrno>

#include "platform/log/console.h"

namespace tna::platform {

void WriteStandardError(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = write(STDERR_FILENO, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

// A service's standard error goes to its journal, an interactive one to a terminal: either way
// someone can read it.
bool StandardErrorShown() { return true; }

}  // namespace tna::platform

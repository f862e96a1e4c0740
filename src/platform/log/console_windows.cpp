#include <windows.h>

#include "platform/log/console.h"

namespace tna::platform {

// WriteFile on the handle itself: the C runtime's text mode would turn "\n" into "\r\n".
void WriteStandardError(std::string_view text) {
  HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
  while (!text.empty()) {
    DWORD written = 0;
    DWORD chunk = text.size() > 0x10000000 ? 0x10000000 : static_cast<DWORD>(text.size());
    if (!WriteFile(h, text.data(), chunk, &written, nullptr) || written == 0) return;
    text.remove_prefix(written);
  }
}

bool StandardErrorShown() {
  HANDLE h = GetStdHandle(STD_ERROR_HANDLE);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return false;
  // Redirected to a file or a pipe: whoever did it reads it.
  DWORD type = GetFileType(h);
  if (type == FILE_TYPE_DISK || type == FILE_TYPE_PIPE) return true;
  // A console, or the null device chosen in one ("2>NUL"), counts only where the console has
  // a window: one started without (CREATE_NO_WINDOW) is seen by nobody.
  return GetConsoleWindow() != nullptr;
}

}  // namespace tna::platform

/*
 * Converts between UTF-8 and UTF-16 and fetches the system's error messages. Wide and Narrow both
 * call their Win32 function twice, first without a buffer to learn the length and then to fill a
 * string of that length. ErrorText hands its message to Narrow.
 */
#include <windows.h>

#include "platform/text/text_windows.h"

namespace tna::platform::win {

std::wstring Wide(std::string_view utf8) {
  // The conversion call treats a length of zero as an error, so empty input is answered here.
  if (utf8.empty()) return {};
  // With an explicit length no terminator is counted: the two bytes of "é" give n = 1.
  int n = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

std::string Narrow(std::wstring_view utf16) {
  if (utf16.empty()) return {};
  int n = WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), nullptr, 0,
                              nullptr, nullptr);
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, utf16.data(), static_cast<int>(utf16.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

std::string ErrorText(uint32_t code) {
  wchar_t buf[512];
  // Without IGNORE_INSERTS a message holding "%1" would ask for arguments, and none are passed.
  const DWORD flags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  // English first, as error texts elsewhere are English; the user's language otherwise.
  DWORD n = FormatMessageW(flags, nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US), buf,
                           512, nullptr);
  if (n == 0) n = FormatMessageW(flags, nullptr, code, 0, buf, 512, nullptr);
  if (n == 0) return "winapi error #" + std::to_string(code);
  while (n > 0 && (buf[n - 1] == L'\n' || buf[n - 1] == L'\r' || buf[n - 1] == L' ')) --n;
  return Narrow(std::wstring_view(buf, n));
}

}  // namespace tna::platform::win

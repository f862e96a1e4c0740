#include <windows.h>

#include <optional>

#include "platform/desktop/desktop_windows.h"
#include "platform/text/text_windows.h"

namespace tna::platform {

std::string Getenv(const std::string& name) {
  std::wstring wname = win::Wide(name);
  DWORD n = GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (n == 0) return {};
  std::wstring buf(n, L'\0');
  n = GetEnvironmentVariableW(wname.c_str(), buf.data(), n);
  buf.resize(n);
  return win::Narrow(buf);
}

base::Expected<std::string> UserHomeDir() {
  std::string home = Getenv("USERPROFILE");
  if (home.empty()) return base::Fail("%userprofile% is not defined");
  return home;
}

std::string TempDir() {
  wchar_t buf[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, buf);
  if (n == 0 || n > MAX_PATH) return "C:\\Windows\\Temp";
  std::wstring dir(buf, n);
  // Keep the separator of a drive's root ("C:\").
  if (dir.size() > 3 && dir.back() == L'\\') dir.pop_back();
  return win::Narrow(dir);
}

void ShowMessageBox(const std::string& message, const std::string& title) {
  using MessageBoxWFn = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);
  // Resolved by name on first use, so the program does not load user32 before it needs it.
  static MessageBoxWFn show = [] {
    HMODULE user32 = LoadLibraryW(L"user32.dll");
    return user32 ? reinterpret_cast<MessageBoxWFn>(
                        reinterpret_cast<void*>(GetProcAddress(user32, "MessageBoxW")))
                  : nullptr;
  }();
  if (!show) return;
  // A text with a NUL inside cannot be handed over as one string.
  auto text = [](const std::string& s) -> std::optional<std::wstring> {
    if (s.find('\0') != std::string::npos) return std::nullopt;
    return win::Wide(s);
  };
  auto m = text(message), t = text(title);
  show(nullptr, m ? m->c_str() : nullptr, t ? t->c_str() : nullptr, MB_OK);
}

}  // namespace tna::platform

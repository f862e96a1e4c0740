#include <windows.h>

#include "platform/desktop/installed_apps_windows.h"
#include "platform/text/text_windows.h"

namespace tna::platform {

namespace {

constexpr const wchar_t* kUninstallRoot =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

std::wstring KeyPath(const std::string& key) {
  return std::wstring(kUninstallRoot) + L"\\" + win::Wide(key);
}

base::Error RegistryError(const std::string& what, LONG code) {
  return base::Error("installed apps entry: " + what + ": " +
                     win::ErrorText(static_cast<uint32_t>(code)));
}

LONG SetText(HKEY key, const wchar_t* name, const std::string& value) {
  const std::wstring w = win::Wide(value);
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(w.c_str()),
                        static_cast<DWORD>((w.size() + 1) * sizeof(wchar_t)));
}

LONG SetNumber(HKEY key, const wchar_t* name, DWORD value) {
  return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                        sizeof value);
}

}  // namespace

base::Error WriteInstalledApp(const InstalledApp& app) {
  HKEY key = nullptr;
  LONG r = RegCreateKeyExW(HKEY_CURRENT_USER, KeyPath(app.key).c_str(), 0, nullptr, 0,
                           KEY_SET_VALUE, nullptr, &key, nullptr);
  if (r != ERROR_SUCCESS) return RegistryError("create " + app.key, r);
  const struct {
    const wchar_t* name;
    const std::string& value;
  } texts[] = {
      {L"DisplayName", app.display_name},
      {L"DisplayVersion", app.display_version},
      {L"Publisher", app.publisher},
      {L"InstallLocation", app.install_location},
      {L"UninstallString", app.uninstall_string},
      {L"QuietUninstallString", app.quiet_uninstall_string},
  };
  for (const auto& t : texts)
    if (r == ERROR_SUCCESS) r = SetText(key, t.name, t.value);
  if (r == ERROR_SUCCESS) r = SetNumber(key, L"EstimatedSize", app.estimated_size_kib);
  if (r == ERROR_SUCCESS) r = SetNumber(key, L"NoModify", 1);
  if (r == ERROR_SUCCESS) r = SetNumber(key, L"NoRepair", 1);
  RegCloseKey(key);
  if (r != ERROR_SUCCESS) return RegistryError("write " + app.key, r);
  return {};
}

base::Error RemoveInstalledApp(const std::string& key) {
  LONG r = RegDeleteTreeW(HKEY_CURRENT_USER, KeyPath(key).c_str());
  if (r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND) return {};
  return RegistryError("remove " + key, r);
}

}  // namespace tna::platform

/*
 * Answers the questions of sysinfo.h and the Windows-only ones through the registry and Win32
 * calls. The functions share no state. UTF-16 texts leave through win::Narrow, and paths enter
 * through win::Wide. FirmwareSystem just fetches the raw bytes and leaves their decoding to the
 * SMBIOS parser.
 */
#include <windows.h>

#include <cwchar>
#include <cwctype>

#include "base/strings.h"
#include "platform/sysinfo/sysinfo_windows.h"
#include "platform/text/text_windows.h"

namespace tna::platform {

std::string CPUModel() {
  // Written by the system at every start from the processor's own brand string.
  const wchar_t* key = L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";
  const wchar_t* name = L"ProcessorNameString";
  DWORD size = 0;
  // The first call has no buffer and asks for the size, which is in bytes and not in characters.
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key, name, RRF_RT_REG_SZ, nullptr, nullptr, &size) !=
          ERROR_SUCCESS ||
      size == 0)
    return {};
  std::wstring value(size / sizeof(wchar_t), L'\0');
  if (RegGetValueW(HKEY_LOCAL_MACHINE, key, name, RRF_RT_REG_SZ, nullptr, value.data(), &size) !=
      ERROR_SUCCESS)
    return {};
  // The size counts the terminating NUL, so the string is cut at the first one.
  value.resize(wcsnlen(value.c_str(), value.size()));
  const std::string text = win::Narrow(value);
  return std::string(base::Trim(text));
}

std::optional<MemoryInfo> ReadMemoryInfo() {
  MEMORYSTATUSEX status{};
  // The call fails unless the structure's size is set beforehand.
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return std::nullopt;
  MemoryInfo m;
  m.total = status.ullTotalPhys;
  m.available = status.ullAvailPhys < m.total ? status.ullAvailPhys : m.total;
  return m;
}

std::vector<std::string> FixedDrives() {
  wchar_t windows[MAX_PATH];
  const UINT n = GetWindowsDirectoryW(windows, MAX_PATH);
  // With too small a buffer the call returns the length it needs, hence the upper bound. 0 equals
  // no drive letter, so the list then stays in letter order.
  const wchar_t system = n >= 2 && n < MAX_PATH && windows[1] == L':' ? towupper(windows[0]) : 0;

  std::vector<std::string> out;
  const DWORD present = GetLogicalDrives();
  for (int i = 0; i < 26; ++i) {
    // Bit 0 stands for A:, so a mask of 12 (binary 1100) means C: and D:.
    if (!(present & (1u << i))) continue;
    const wchar_t letter = static_cast<wchar_t>(L'A' + i);
    const wchar_t root[] = {letter, L':', L'\\', L'\0'};
    // The type comes from the volume's device; no removable medium is touched.
    if (GetDriveTypeW(root) != DRIVE_FIXED) continue;
    std::string path = win::Narrow(root);
    if (letter == system)
      out.insert(out.begin(), std::move(path));
    else
      out.push_back(std::move(path));
  }
  return out;
}

base::Expected<FileSystemSpace> StatFileSystem(const std::string& path) {
  ULARGE_INTEGER available{}, total{}, free{};
  if (!GetDiskFreeSpaceExW(win::Wide(path).c_str(), &available, &total, &free)) {
    // The code is read before the message is built, since later calls may overwrite it.
    const DWORD code = GetLastError();
    return base::Fail("GetDiskFreeSpaceEx " + path + ": " + win::ErrorText(code));
  }
  return FileSystemSpace{total.QuadPart, available.QuadPart};
}

SMBIOSSystem FirmwareSystem() {
  constexpr DWORD kRawSMBIOS = ('R' << 24) | ('S' << 16) | ('M' << 8) | 'B';
  const UINT size = GetSystemFirmwareTable(kRawSMBIOS, 0, nullptr, 0);
  if (size == 0) return {};
  std::string raw(size, '\0');
  const UINT got = GetSystemFirmwareTable(kRawSMBIOS, 0, raw.data(), size);
  // A result above `size` means the table grew between the two calls and was not copied.
  if (got == 0 || got > size) return {};
  raw.resize(got);
  return ParseSMBIOSSystem(SMBIOSTableFromRaw(raw));
}

}  // namespace tna::platform

#include <windows.h>
// After windows.h, which it builds on.
#define SECURITY_WIN32
#include <secext.h>

#include "platform/host/host.h"
#include "platform/text/text_windows.h"

namespace tna::platform {

base::Expected<std::string> Hostname() {
  DWORD n = 0;
  // This call is meant to fail; it only sets n to the size needed, terminator included.
  GetComputerNameExW(ComputerNamePhysicalDnsHostname, nullptr, &n);
  std::wstring buf(n + 1, L'\0');
  n = static_cast<DWORD>(buf.size());
  if (!GetComputerNameExW(ComputerNamePhysicalDnsHostname, buf.data(), &n)) {
    return base::Fail("ComputerNameEx: " + win::ErrorText(GetLastError()));
  }
  buf.resize(n);
  return win::Narrow(buf);
}

base::Expected<std::string> CurrentUserName() {
  ULONG n = 0;
  GetUserNameExW(NameSamCompatible, nullptr, &n);
  std::wstring buf(n + 1, L'\0');
  n = static_cast<ULONG>(buf.size());
  if (!GetUserNameExW(NameSamCompatible, buf.data(), &n)) {
    return base::Fail("user: GetUserNameEx: " + win::ErrorText(GetLastError()));
  }
  // On success n no longer counts the terminator: for "D\bob" it goes from 6 to 7, then 5.
  buf.resize(n);
  return win::Narrow(buf);
}

}  // namespace tna::platform

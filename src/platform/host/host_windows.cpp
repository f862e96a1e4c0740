#include <windows.h>
// After windows.h, which they build on.
#include <bcrypt.h>
#define SECURITY_WIN32
#include <secext.h>

#include "platform/host/host.h"
#include "platform/text/text_windows.h"

namespace tna::platform {

base::Expected<std::string> Hostname() {
  DWORD n = 0;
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
  buf.resize(n);
  return win::Narrow(buf);
}

std::string Sha1Hex(std::string_view data) {
  // One provider for the whole process; opening it is the expensive part.
  static BCRYPT_ALG_HANDLE alg = [] {
    BCRYPT_ALG_HANDLE h = nullptr;
    if (BCryptOpenAlgorithmProvider(&h, BCRYPT_SHA1_ALGORITHM, nullptr, 0) != 0) h = nullptr;
    return h;
  }();
  if (!alg) return {};
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0) != 0) return {};
  unsigned char md[20];
  bool ok = true;
  // BCryptHashData takes at most 4 GiB a call.
  while (ok && !data.empty()) {
    ULONG chunk = data.size() > 0x40000000 ? 0x40000000 : static_cast<ULONG>(data.size());
    ok = BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())), chunk, 0) ==
         0;
    data.remove_prefix(chunk);
  }
  ok = ok && BCryptFinishHash(hash, md, sizeof md, 0) == 0;
  BCryptDestroyHash(hash);
  if (!ok) return {};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(40);
  for (unsigned char b : md) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xf]);
  }
  return out;
}

}  // namespace tna::platform

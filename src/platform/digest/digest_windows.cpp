// SHA-1 from the system's cryptography API (BCrypt).
#include <windows.h>
// After windows.h, which it builds on.
#include <bcrypt.h>

#include "base/strings.h"
#include "platform/digest/digest.h"

namespace tna::platform {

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
  return base::HexText(std::string_view(reinterpret_cast<const char*>(md), sizeof md));
}

}  // namespace tna::platform

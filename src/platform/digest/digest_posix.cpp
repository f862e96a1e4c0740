// SHA-1 from OpenSSL's libcrypto, which the build links for TLS anyway.
#include <openssl/evp.h>

#include "base/strings.h"
#include "platform/digest/digest.h"

namespace tna::platform {

std::string Sha1Hex(std::string_view data) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(data.data(), data.size(), md, &len, EVP_sha1(), nullptr) != 1) return {};
  return base::HexText(std::string_view(reinterpret_cast<const char*>(md), len));
}

}  // namespace tna::platform

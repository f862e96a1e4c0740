#pragma once

#include <memory>
#include <string>

#include "net/curl_options.h"

namespace tna::net {

// The servers that the TLS connections of one easy handle trust: the system's trust store,
// loaded once, kept with the handle and loaded again when it changes on disk. Verification
// itself (peer and host name) is the transfer's own setting and never loosened here.
class TlsTrust {
 public:
  TlsTrust();
  ~TlsTrust();
  TlsTrust(const TlsTrust&) = delete;
  TlsTrust& operator=(const TlsTrust&) = delete;

  // Sets the trust options for the next transfer of the handle (after each reset of it).
  void Apply(CurlOptions& options);
  // Why the trust store could not be loaded during the last transfer; empty when it could.
  std::string TakeError();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tna::net

// Schannel verifies against the Windows certificate store itself, which the system keeps up
// to date; there is nothing to load or reload here.
#include "net/tls_trust.h"

namespace tna::net {

struct TlsTrust::Impl {};

TlsTrust::TlsTrust() = default;
TlsTrust::~TlsTrust() = default;

void TlsTrust::Apply(CurlOptions&) {}

std::string TlsTrust::TakeError() { return {}; }

}  // namespace tna::net

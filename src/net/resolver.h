#pragma once

#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace tna::net {

// All addresses of `host` (IPv4 and IPv6 alike, as text) from the system's resolver, so the
// hosts file and the host's resolver configuration apply, in the order the resolver gives
// them. The lookup runs on a worker thread that owns its inputs: when `ctx` ends first the
// caller stops waiting and the worker finishes and frees on its own.
// Errors read "lookup <host>: no such host", "lookup <host>: i/o timeout" when the deadline
// passed, and "lookup <host>: " plus the context's text when it was cancelled.
base::Expected<std::vector<std::string>> LookupHost(const base::Context& ctx,
                                                    const std::string& host);

// The blocking lookup behind LookupHost, with no time limit; errors as above. An address
// literal answers for itself, exactly as written.
base::Expected<std::vector<std::string>> SystemLookupHost(const std::string& host);

// A strict IPv4 dotted quad ("127.0.0.1", not "127.1"), or an IPv6 address with an optional
// zone ("fe80::1%eth0", "fe80::1%12").
bool IsAddressLiteral(const std::string& host);

}  // namespace tna::net

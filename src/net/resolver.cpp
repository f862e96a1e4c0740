/*
 * Looks up host names under a context's deadline or cancellation, and recognises address literals.
 * LookupHost runs the blocking SystemLookupHost through RunAbandonable, and LookupEnded words the
 * error when the context ends first.
 */
#include "net/resolver.h"

// Both systems parse address literals with inet_pton; only its header differs.
#ifdef _WIN32
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#endif

#include <utility>

#include "base/abandonable.h"

namespace tna::net {

namespace {

base::Error LookupEnded(const std::string& host, const base::Context& ctx) {
  base::Error why = ctx.Err();
  if (!why || why.kind() == base::ErrorKind::kDeadlineExceeded)
    return base::Error::Wrap("lookup " + host + ": i/o timeout", why);
  return base::Error::Wrap("lookup " + host + ": " + why.text(), why);
}

}  // namespace

bool IsAddressLiteral(const std::string& host) {
  unsigned char buf[sizeof(in6_addr)];
  if (inet_pton(AF_INET, host.c_str(), buf) == 1) return true;
  const size_t zone = host.find('%');
  // Without a '%', zone is npos and zone + 1 wraps to 0, so only an empty host stops here and
  // substr keeps the whole text. "%eth0" and "fe80::1%" are refused.
  if (zone == 0 || zone + 1 == host.size()) return false;
  return inet_pton(AF_INET6, host.substr(0, zone).c_str(), buf) == 1;
}

base::Expected<std::vector<std::string>> LookupHost(const base::Context& ctx,
                                                    const std::string& host) {
  if (ctx.Done()) return std::unexpected(LookupEnded(host, ctx));

  auto answer = base::RunAbandonable(ctx, [host] { return SystemLookupHost(host); });
  // An error here is the run's own; an empty result means the context ended; otherwise the
  // lookup's own result, addresses or error, is passed on.
  if (!answer) return base::Fail("lookup " + host + ": " + answer.error().text());
  if (!*answer) return std::unexpected(LookupEnded(host, ctx));
  return std::move(**answer);
}

}  // namespace tna::net

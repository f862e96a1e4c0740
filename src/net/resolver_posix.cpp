/*
 * Looks a name up with getaddrinfo and turns each result into numeric text with getnameinfo,
 * keeping the resolver's order. A failure becomes an error through LookupError.
 */
#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "net/resolver.h"
#include "platform/text/text_posix.h"

namespace tna::net {

namespace {

std::string LookupError(int code, int saved_errno) {
  switch (code) {
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
      return "no such host";
    case EAI_SYSTEM:
      // EAI_SYSTEM leaves the reason in errno; when that is still 0, EMFILE stands in so the text
      // names an error.
      return platform::ErrnoText(saved_errno ? saved_errno : EMFILE);
    default:
      return gai_strerror(code);
  }
}

}  // namespace

base::Expected<std::vector<std::string>> SystemLookupHost(const std::string& host) {
  // An address answers for itself, exactly as written.
  if (IsAddressLiteral(host)) return std::vector<std::string>{host};
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // One entry per address instead of one per socket type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  // Cleared so that a value left by an earlier call is not reported as this lookup's reason.
  errno = 0;
  int rc = getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (rc != 0) return base::Fail("lookup " + host + ": " + LookupError(rc, errno));

  std::vector<std::string> addresses;
  for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    char text[NI_MAXHOST];
    // An address that cannot be written as text is skipped, so the list may come back shorter or
    // even empty.
    if (getnameinfo(ai->ai_addr, ai->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) ==
        0) {
      addresses.emplace_back(text);
    }
  }
  freeaddrinfo(list);
  return addresses;
}

}  // namespace tna::net

/*
 * Resolves a host name through the system resolver into numeric address strings, IPv4 and IPv6
 * alike, and turns a failure into one "lookup HOST: reason" error.
 */
#include <netdb.h>
#include <sys/socket.h>

#include <cctype>
#include <cerrno>
#include <cstring>

#include "platform/resolver.h"

namespace tna::platform {

namespace {

std::string lookupError(int code, int saved_errno) {
  switch (code) {
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
      return "no such host";
    case EAI_SYSTEM: {
      // The caller zeroes errno before the lookup, so 0 here means the resolver left no cause, and
      // EMFILE's text is reported instead of a "success" message.
      std::string text = std::strerror(saved_errno ? saved_errno : EMFILE);
      if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
      return text;
    }
    default:
      return gai_strerror(code);
  }
}

}  // namespace

Expected<std::vector<std::string>> SystemLookupHost(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  // One entry per address instead of one per socket type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  errno = 0;
  int rc = getaddrinfo(host.c_str(), nullptr, &hints, &list);
  if (rc != 0) return Fail("lookup " + host + ": " + lookupError(rc, errno));

  std::vector<std::string> addresses;
  for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    char text[NI_MAXHOST];
    // NI_NUMERICHOST formats the address without a reverse lookup; an entry that cannot be
    // formatted is skipped, so a successful result can be empty.
    if (getnameinfo(ai->ai_addr, ai->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST) == 0) {
      addresses.emplace_back(text);
    }
  }
  freeaddrinfo(list);
  return addresses;
}

}  // namespace tna::platform

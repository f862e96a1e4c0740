/*
 * Looks a name up with the wide Windows resolver call and returns the addresses as narrow text in
 * the resolver's order. Address literals return before sockets are started or the resolver is
 * asked.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include "net/resolver.h"
#include "net/winsock_windows.h"
#include "platform/text/text_windows.h"

namespace tna::net {

base::Expected<std::vector<std::string>> SystemLookupHost(const std::string& host) {
  // An address answers for itself, exactly as written.
  if (IsAddressLiteral(host)) return std::vector<std::string>{host};
  // Windows Sockets must be started before GetAddrInfoW, which otherwise fails.
  EnsureSockets();
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  // One entry per address instead of one per socket type.
  hints.ai_socktype = SOCK_STREAM;
  ADDRINFOW* list = nullptr;
  int rc = GetAddrInfoW(platform::win::Wide(host).c_str(), nullptr, &hints, &list);
  if (rc != 0) {
    // A name that does not exist and one that exists without addresses read the same to the
    // caller; other codes keep the system's text.
    if (rc == WSAHOST_NOT_FOUND || rc == WSANO_DATA)
      return base::Fail("lookup " + host + ": no such host");
    return base::Fail("lookup " + host +
                      ": getaddrinfow: " + platform::win::ErrorText(static_cast<uint32_t>(rc)));
  }
  std::vector<std::string> addresses;
  for (ADDRINFOW* ai = list; ai != nullptr; ai = ai->ai_next) {
    wchar_t text[NI_MAXHOST];
    if (GetNameInfoW(ai->ai_addr, static_cast<socklen_t>(ai->ai_addrlen), text, NI_MAXHOST, nullptr,
                     0, NI_NUMERICHOST) == 0) {
      addresses.push_back(platform::win::Narrow(text));
    }
  }
  // The list belongs to the resolver call and is freed only after every address was copied out as
  // text.
  FreeAddrInfoW(list);
  return addresses;
}

}  // namespace tna::net

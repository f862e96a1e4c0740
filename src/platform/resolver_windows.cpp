/*
 * Resolves a host name through Winsock's wide-character resolver, converting the name to UTF-16 on
 * the way in and each numeric address back on the way out.
 */
#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform/resolver.h"
#include "platform/win.h"

namespace tna::platform {

Expected<std::vector<std::string>> SystemLookupHost(const std::string& host) {
  // Winsock lookups fail until the library is started in the process, so this comes first.
  win::EnsureSockets();
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  // One entry per address instead of one per socket type.
  hints.ai_socktype = SOCK_STREAM;
  ADDRINFOW* list = nullptr;
  int rc = GetAddrInfoW(win::Wide(host).c_str(), nullptr, &hints, &list);
  if (rc != 0) {
    if (rc == WSAHOST_NOT_FOUND || rc == WSANO_DATA) return Fail("lookup " + host + ": no such host");
    return Fail("lookup " + host + ": getaddrinfow: " + win::ErrorText(static_cast<uint32_t>(rc)));
  }
  std::vector<std::string> addresses;
  for (ADDRINFOW* ai = list; ai != nullptr; ai = ai->ai_next) {
    wchar_t text[NI_MAXHOST];
    // The buffer size counts wide characters, not bytes, so sizeof would overstate it.
    if (GetNameInfoW(ai->ai_addr, static_cast<socklen_t>(ai->ai_addrlen), text, NI_MAXHOST, nullptr, 0,
                     NI_NUMERICHOST) == 0) {
      addresses.push_back(win::Narrow(text));
    }
  }
  FreeAddrInfoW(list);
  return addresses;
}

}  // namespace tna::platform

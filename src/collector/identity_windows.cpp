#include "collector/identity.h"

namespace tna::collector {

// Windows keeps the resolvers with each adapter.
StringList SystemDnsServers(const base::Expected<std::vector<platform::Interface>>& ifaces,
                            int primary) {
  if (!ifaces) return std::nullopt;
  return DnsServersOfInterfaces(*ifaces, primary);
}

}  // namespace tna::collector

#include "collector/identity.h"

namespace tna::collector {

StringList SystemDnsServers(const base::Expected<std::vector<platform::Interface>>&, int) {
  return dnsServers();
}

}  // namespace tna::collector

#include "platform/netif/netif.h"

#include "base/strings.h"

namespace tna::platform {

std::string HardwareAddressText(const std::vector<uint8_t>& bytes) {
  return base::HexText(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                       ':');
}

}  // namespace tna::platform

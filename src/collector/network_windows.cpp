#include "collector/network.h"

namespace tna::collector {

// Windows reports no link details beyond the adapter list.
enrichmentTable InterfaceEnrichmentTable(const std::vector<platform::Interface>&) { return {}; }

}  // namespace tna::collector

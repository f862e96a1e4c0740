#include <malloc.h>

#include "platform/heap/heap_release.h"

namespace tna::platform {

// The C runtime's heap gives its unused pages back to the system.
void ReleaseFreeHeap() { _heapmin(); }

}  // namespace tna::platform

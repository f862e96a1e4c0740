#include <malloc.h>

#include "platform/heap/heap_release.h"

namespace tna::platform {

// glibc gives back every free page inside the heap, not only its top.
void ReleaseFreeHeap() { malloc_trim(0); }

}  // namespace tna::platform

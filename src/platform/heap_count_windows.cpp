#include <malloc.h>

#include "platform/heap_count_sys.h"

namespace tna::platform::heapsys {

// Blocks from the C runtime's aligned allocator must go back to its own free.
void* AlignedAllocate(std::size_t size, std::size_t align) noexcept { return _aligned_malloc(size, align); }

void AlignedFree(void* p) noexcept { _aligned_free(p); }

}  // namespace tna::platform::heapsys

/*
 * Aligned allocation through posix_memalign, whose blocks go back to plain free; a failure becomes
 * a null pointer.
 */
#include <cstdlib>

#include "platform/heap_count_sys.h"

namespace tna::platform::heapsys {

void* AlignedAllocate(std::size_t size, std::size_t align) noexcept {
  void* p = nullptr;
  return ::posix_memalign(&p, align, size) == 0 ? p : nullptr;
}

void AlignedFree(void* p) noexcept { std::free(p); }

}  // namespace tna::platform::heapsys

#include <malloc.h>

#include <cstdint>
#include <cstdlib>

#include "platform/heap/heap_count_sys.h"

namespace tna::platform::heapsys {

std::size_t BlockSize(void* p) noexcept { return ::_msize(p); }

// The system C runtime has no size query for its aligned blocks, so they are laid out here:
// a plain block with room to move the start up to the alignment, and the plain block's
// address just in front of the aligned start.
namespace {
void*& BaseOf(void* aligned) { return static_cast<void**>(aligned)[-1]; }
}  // namespace

void* SystemAlignedAllocate(std::size_t size, std::size_t align) noexcept {
  if (size > SIZE_MAX - align - sizeof(void*)) return nullptr;
  void* base = std::malloc(size + align - 1 + sizeof(void*));
  if (!base) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(base) + sizeof(void*);
  void* aligned =
      reinterpret_cast<void*>((start + align - 1) & ~(static_cast<std::uintptr_t>(align) - 1));
  BaseOf(aligned) = base;
  return aligned;
}

std::size_t SystemAlignedBlockSize(void* p) noexcept { return ::_msize(BaseOf(p)); }

void SystemAlignedFree(void* p) noexcept { std::free(BaseOf(p)); }

// Schannel allocates inside the system; nothing of ours to hook.
bool CountCryptoAllocations() noexcept { return true; }

}  // namespace tna::platform::heapsys

// The counting C++ allocation operators and the call that opts a program into the counting.
// Built as its own library (tna_heap_count) so that only programs that ask for it replace the
// operators. Every block still comes from the C library's allocator, so sanitizers see it.
#include <new>

#include "platform/heap/heap_count.h"
#include "platform/heap/heap_count_sys.h"

namespace tna::platform {

// Hooks the libraries only; the operators below count from the start of the program without it.
bool CountHeapAllocations() { return heapsys::InstallLibraryHooks(); }

namespace {

// Size 0 becomes 1 because malloc(0) may return null, which OrThrow would take for a lack of
// memory, while operator new must return a real pointer.
void* Allocate(std::size_t size) noexcept { return heapsys::Malloc(size ? size : 1); }

// Raises small alignments to the size of a pointer, the least that AlignedMalloc accepts: on a
// 64-bit system 4 becomes 8.
void* AllocateAligned(std::size_t size, std::align_val_t align) noexcept {
  std::size_t a = static_cast<std::size_t>(align);
  if (a < sizeof(void*)) a = sizeof(void*);
  return heapsys::AlignedMalloc(size ? size : 1, a);
}

// Retries as the standard asks of operator new: each failure calls the installed new-handler,
// which must free memory, throw or end the program. One that just returns keeps the loop going.
// Without a handler, bad_alloc is thrown.
template <class Fn>
void* OrThrow(Fn allocate) {
  for (;;) {
    if (void* p = allocate()) return p;
    std::new_handler h = std::get_new_handler();
    if (!h) throw std::bad_alloc();
    h();
  }
}

}  // namespace
}  // namespace tna::platform

using tna::platform::Allocate;
using tna::platform::AllocateAligned;
using tna::platform::OrThrow;
using tna::platform::heapsys::AlignedFree;
using tna::platform::heapsys::Free;

void* operator new(std::size_t n) {
  return OrThrow([n] { return Allocate(n); });
}
void* operator new[](std::size_t n) {
  return OrThrow([n] { return Allocate(n); });
}
// The nothrow forms try once and return null, without calling the new-handler.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void* operator new(std::size_t n, std::align_val_t a) {
  return OrThrow([n, a] { return AllocateAligned(n, a); });
}
void* operator new[](std::size_t n, std::align_val_t a) {
  return OrThrow([n, a] { return AllocateAligned(n, a); });
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return AllocateAligned(n, a);
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return AllocateAligned(n, a);
}

// Unaligned blocks go back through Free, which asks the allocator for the block's size, so the
// size passed to the sized forms is not needed.
void operator delete(void* p) noexcept { Free(p); }
void operator delete[](void* p) noexcept { Free(p); }
void operator delete(void* p, std::size_t) noexcept { Free(p); }
void operator delete[](void* p, std::size_t) noexcept { Free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Free(p); }
// Aligned blocks need their own release: on Windows the pointer is not the start of the malloc
// block, and Free would hand a wrong address to the C library.
void operator delete(void* p, std::align_val_t) noexcept { AlignedFree(p); }
void operator delete[](void* p, std::align_val_t) noexcept { AlignedFree(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { AlignedFree(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { AlignedFree(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { AlignedFree(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept {
  AlignedFree(p);
}

// Replaces the global allocation operators to keep a running total of C++ heap allocation,
// which the C library does not track. Everything still goes through the C library's
// allocator, so sanitizers keep seeing every block.
#include <atomic>
#include <cstdlib>
#include <new>

#include "platform/heap_count.h"
#include "platform/heap_count_sys.h"

namespace tna::platform {
namespace {
// Only ever added to: a delete takes nothing off. Relaxed order is enough because no other data
// depends on this sum.
std::atomic<uint64_t> g_allocated{0};

// Counts the size asked for, not the size of the block the allocator hands out, and only on
// success: new char[10] adds 10. A request for 0 bytes is made, and counted, as 1, since malloc(0)
// may return null and would look like a failure.
void* Allocate(std::size_t size) noexcept {
  if (size == 0) size = 1;
  void* p = std::malloc(size);
  if (p) g_allocated.fetch_add(size, std::memory_order_relaxed);
  return p;
}

// Counts like Allocate; padding for the alignment is not included. The alignment is raised to at
// least the size of a pointer, which posix_memalign requires.
void* AllocateAligned(std::size_t size, std::align_val_t align) noexcept {
  if (size == 0) size = 1;
  std::size_t a = static_cast<std::size_t>(align);
  if (a < sizeof(void*)) a = sizeof(void*);
  void* p = heapsys::AlignedAllocate(size, a);
  if (p) g_allocated.fetch_add(size, std::memory_order_relaxed);
  return p;
}

// Runs the new-handler after each failure and tries again, so the handler must free memory, throw
// or end the program; with none installed, bad_alloc is thrown.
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

uint64_t HeapBytesAllocated() { return g_allocated.load(std::memory_order_relaxed); }

}  // namespace tna::platform

using tna::platform::Allocate;
using tna::platform::AllocateAligned;
using tna::platform::OrThrow;
using tna::platform::heapsys::AlignedFree;

void* operator new(std::size_t n) { return OrThrow([n] { return Allocate(n); }); }
void* operator new[](std::size_t n) { return OrThrow([n] { return Allocate(n); }); }
// The nothrow forms bypass OrThrow: one attempt, null on failure, no new-handler.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return Allocate(n); }
void* operator new(std::size_t n, std::align_val_t a) { return OrThrow([n, a] { return AllocateAligned(n, a); }); }
void* operator new[](std::size_t n, std::align_val_t a) { return OrThrow([n, a] { return AllocateAligned(n, a); }); }
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return AllocateAligned(n, a); }
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return AllocateAligned(n, a); }

// Matches the std::malloc in Allocate; the size argument of the sized forms is unused because
// frees are not counted.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
// Blocks from AllocateAligned must return through AlignedFree, since on Windows std::free cannot
// take them.
void operator delete(void* p, std::align_val_t) noexcept { AlignedFree(p); }
void operator delete[](void* p, std::align_val_t) noexcept { AlignedFree(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { AlignedFree(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { AlignedFree(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { AlignedFree(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { AlignedFree(p); }

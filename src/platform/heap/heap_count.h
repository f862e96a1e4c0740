#pragma once

#include <cstdint>

namespace tna::platform {

// The process's heap as counted at its allocation calls. Every block made through the C++
// allocation operators, libcurl and (where it is linked) OpenSSL is counted with the
// allocator's own size of the block, once when it is made and once when it is freed, so the
// live figure can never exceed the running total. Blocks that the C library or the system
// make for themselves (name lookups, thread set-up, a TLS library inside the system) are not
// seen by either figure.
struct HeapCounts {
  uint64_t live = 0;   // bytes in blocks made and not yet freed
  uint64_t total = 0;  // bytes in every block made since the program started; never decreases
};

// The counting is something a program opts into: it links tna_heap_count (the counting C++
// allocation operators, which count from the program's start) and calls this first thing in
// main, before any HTTP exchange, digest or thread. It puts the counting into libcurl and
// OpenSSL, whose allocator hooks can only be set before they first allocate. Returns false
// when one of them had already allocated: its blocks then stay out of both figures.
bool CountHeapAllocations();

// The counts so far, read so that live <= total holds even while other threads allocate.
// Both are 0 in a program that has not opted in.
HeapCounts ReadHeapCounts();

}  // namespace tna::platform

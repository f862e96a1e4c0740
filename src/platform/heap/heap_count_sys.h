#pragma once

#include <cstddef>

// The counting allocation functions behind heap_count.h, shared by the counting C++ operators
// (heap_count_operators.cpp) and the library hooks, and what each system adds to them.
namespace tna::platform::heapsys {

// malloc, free, realloc, calloc and strdup that count the block by BlockSize.
void* Malloc(std::size_t size) noexcept;
void Free(void* p) noexcept;
void* Realloc(void* p, std::size_t size) noexcept;
void* Calloc(std::size_t count, std::size_t size) noexcept;
char* Strdup(const char* s) noexcept;
// The same for blocks aligned to `align` (a power of two, at least the size of a pointer).
void* AlignedMalloc(std::size_t size, std::size_t align) noexcept;
void AlignedFree(void* p) noexcept;

// Puts the counting functions into libcurl and, where it is linked, OpenSSL.
bool InstallLibraryHooks() noexcept;

// Per system:
// The allocator's own size of a block from malloc, calloc or realloc.
std::size_t BlockSize(void* p) noexcept;
// Aligned blocks, their size and their release.
void* SystemAlignedAllocate(std::size_t size, std::size_t align) noexcept;
std::size_t SystemAlignedBlockSize(void* p) noexcept;
void SystemAlignedFree(void* p) noexcept;
// Hands the counting functions to the system's TLS library when it is one we link (OpenSSL);
// true when there is none or it took them.
bool CountCryptoAllocations() noexcept;

}  // namespace tna::platform::heapsys

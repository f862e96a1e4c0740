/*
 * Supplies block sizes and aligned blocks from the C library's allocator, and passes OpenSSL's
 * allocations on to the shared counting functions.
 */
#include <malloc.h>

#include <openssl/crypto.h>

#include <cstdlib>

#include "platform/heap/heap_count_sys.h"

namespace tna::platform::heapsys {

// The usable size can be larger than the size asked for.
std::size_t BlockSize(void* p) noexcept { return ::malloc_usable_size(p); }

void* SystemAlignedAllocate(std::size_t size, std::size_t align) noexcept {
  void* p = nullptr;
  // posix_memalign reports failure through its return value, so p is used only on 0.
  return ::posix_memalign(&p, align, size) == 0 ? p : nullptr;
}

std::size_t SystemAlignedBlockSize(void* p) noexcept { return ::malloc_usable_size(p); }

void SystemAlignedFree(void* p) noexcept { std::free(p); }

namespace {
// OpenSSL also passes the calling source file and line, which are dropped here.
void* CryptoMalloc(std::size_t size, const char*, int) { return Malloc(size); }
void* CryptoRealloc(void* p, std::size_t size, const char*, int) { return Realloc(p, size); }
void CryptoFree(void* p, const char*, int) { Free(p); }
}  // namespace

// OpenSSL refuses once it has allocated anything.
bool CountCryptoAllocations() noexcept {
  return CRYPTO_set_mem_functions(CryptoMalloc, CryptoRealloc, CryptoFree) == 1;
}

}  // namespace tna::platform::heapsys

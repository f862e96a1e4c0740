// Counting allocation: both figures come from the same two running sums, bytes made and bytes
// freed, each block measured by the allocator's own size of it at both ends.
#include <curl/curl.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/heap/heap_count.h"
#include "platform/heap/heap_count_sys.h"

namespace tna::platform {

namespace {

std::atomic<uint64_t> g_made{0};
std::atomic<uint64_t> g_freed{0};

void* Made(void* p, std::size_t size) noexcept {
  if (p) g_made.fetch_add(size, std::memory_order_relaxed);
  return p;
}

// Release: a reader that sees this free also sees the making of the block it frees.
void Freed(std::size_t size) noexcept { g_freed.fetch_add(size, std::memory_order_release); }

}  // namespace

HeapCounts ReadHeapCounts() {
  // Freed first: every free it includes is of a block that the later read of made includes.
  const uint64_t freed = g_freed.load(std::memory_order_acquire);
  const uint64_t made = g_made.load(std::memory_order_relaxed);
  return HeapCounts{made - freed, made};
}

namespace heapsys {

void* Malloc(std::size_t size) noexcept {
  void* p = std::malloc(size);
  return Made(p, p ? BlockSize(p) : 0);
}

void Free(void* p) noexcept {
  if (!p) return;
  Freed(BlockSize(p));
  std::free(p);
}

void* Realloc(void* p, std::size_t size) noexcept {
  if (!p) return Malloc(size);
  // What the C libraries do with a size of 0 differs; these callers mean a free.
  if (size == 0) {
    Free(p);
    return nullptr;
  }
  const std::size_t old = BlockSize(p);
  void* q = std::realloc(p, size);
  if (!q) return nullptr;  // the old block stands, still counted
  Freed(old);
  return Made(q, BlockSize(q));
}

void* Calloc(std::size_t count, std::size_t size) noexcept {
  void* p = std::calloc(count, size);
  return Made(p, p ? BlockSize(p) : 0);
}

char* Strdup(const char* s) noexcept {
  const std::size_t n = std::strlen(s) + 1;
  auto* p = static_cast<char*>(Malloc(n));
  if (p) std::memcpy(p, s, n);
  return p;
}

void* AlignedMalloc(std::size_t size, std::size_t align) noexcept {
  void* p = SystemAlignedAllocate(size, align);
  return Made(p, p ? SystemAlignedBlockSize(p) : 0);
}

void AlignedFree(void* p) noexcept {
  if (!p) return;
  Freed(SystemAlignedBlockSize(p));
  SystemAlignedFree(p);
}

bool InstallLibraryHooks() noexcept {
  // OpenSSL first: libcurl's set-up starts it.
  const bool crypto = CountCryptoAllocations();
  // The transport's own curl_global_init later only counts one more user.
  const bool curl =
      curl_global_init_mem(CURL_GLOBAL_DEFAULT, Malloc, Free, Realloc, Strdup, Calloc) == CURLE_OK;
  return crypto && curl;
}

}  // namespace heapsys

}  // namespace tna::platform

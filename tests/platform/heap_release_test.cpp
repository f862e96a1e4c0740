#include "platform/heap/heap_release.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tna::platform {
namespace {

// RssAnon of /proc/self/status: the process's resident private memory.
long RssAnonKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("RssAnon:")) return std::stol(line.substr(8));
  }
  return -1;
}

// Freed blocks in the middle of the heap stay resident until they are released; the release
// gives them back.
TEST(HeapReleaseTest, FreedPagesInsideTheHeapLeaveResidentMemory) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer keeps freed memory in its quarantine";
#endif
  constexpr size_t kBlock = 32 * 1024;  // below the allocator's mmap threshold: heap blocks
  constexpr size_t kBlocks = 256;       // 8 MiB
  // Each block is followed by a small one that stays, so freeing the blocks leaves holes that
  // the heap cannot give back by shrinking its top.
  std::vector<char*> blocks, kept;
  for (size_t i = 0; i < kBlocks; ++i) {
    blocks.push_back(static_cast<char*>(std::malloc(kBlock)));
    kept.push_back(static_cast<char*>(std::malloc(64)));
    ASSERT_NE(blocks.back(), nullptr);
    std::memset(blocks.back(), 1, kBlock);
  }
  for (char* b : blocks) std::free(b);
  const long before = RssAnonKiB();
  ReleaseFreeHeap();
  const long after = RssAnonKiB();
  for (char* k : kept) std::free(k);
  ASSERT_GT(before, 0);
  EXPECT_GT(before - after, 4 * 1024)
      << "RssAnon " << before << " KiB before, " << after << " KiB after";
}

}  // namespace
}  // namespace tna::platform

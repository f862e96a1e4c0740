/*
 * Checks that heap blocks are counted when made and when freed, that over-aligned blocks are
 * usable, and that the process memory figures stay consistent.
 */
#include "platform/heap/heap_count.h"

#include <cstdint>
#include <new>

#include <gtest/gtest.h>

#include "platform/heap_count_cases.h"
#include "platform/heap/process_memory.h"

namespace tna::platform {
namespace {

// The C++ operators (with the aligned blocks laid out by hand) and libcurl; main() opts in.
TEST(WindowsHeapCount, BlocksAreCountedWhenMadeAndWhenFreed) {
  for (const auto& c : testing::PortableCountedPaths())
    testing::ExpectCountedWhenMadeAndWhenFreed(c);
}

TEST(WindowsHeapCount, AlignedBlocksAreAlignedAndWritable) {
  for (size_t align : {16u, 64u, 4096u, 65536u}) {
    // Writing the first and last byte touches both ends of each block; for size 1 they are the
    // same byte.
    for (size_t size : {1u, 100u, 70000u}) {
      auto* p = static_cast<unsigned char*>(::operator new (size, std::align_val_t{align}));
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % align, 0u) << align << " " << size;
      p[0] = 1;
      p[size - 1] = 2;
      ::operator delete (p, std::align_val_t{align});
    }
  }
}

TEST(WindowsHeapCount, ProcessFiguresKeepTheirOrder) {
  // One reading supplies all three figures, so allocations between calls cannot upset the
  // comparisons.
  const ProcessMemory m = ReadProcessMemory();
  EXPECT_GT(m.alloc_bytes, 0u);
  EXPECT_LE(m.alloc_bytes, m.total_alloc_bytes);
  EXPECT_LE(m.alloc_bytes, m.sys_bytes);
}

}  // namespace
}  // namespace tna::platform

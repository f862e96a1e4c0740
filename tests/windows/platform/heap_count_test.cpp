#include "platform/heap_count.h"

#include <curl/curl.h>

#include <cstdint>
#include <functional>
#include <new>
#include <string>

#include <gtest/gtest.h>

#include "platform/process_memory.h"

namespace tna::platform {
namespace {

// The C++ operators (with the aligned blocks laid out by hand) and libcurl: each counted
// path shows in both figures, and a freed block leaves the live one. main() opts in.
TEST(WindowsHeapCount, BlocksAreCountedWhenMadeAndWhenFreed) {
  constexpr size_t kMiB = 1 << 20;
  const std::string blanks(kMiB / 4, ' ');  // libcurl escapes each blank as three bytes
  const struct {
    const char* path;
    size_t at_least;
    std::function<void*()> make;
    std::function<void(void*)> release;
  } cases[] = {
      {"C++ new[]", kMiB, [&] { return static_cast<void*>(new char[kMiB]); },
       [](void* p) { delete[] static_cast<char*>(p); }},
      {"aligned operator new", kMiB, [&] { return ::operator new(kMiB, std::align_val_t{4096}); },
       [](void* p) { ::operator delete(p, std::align_val_t{4096}); }},
      {"libcurl", 3 * blanks.size(),
       [&] { return static_cast<void*>(curl_easy_escape(nullptr, blanks.data(), static_cast<int>(blanks.size()))); },
       [](void* p) { curl_free(p); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const HeapCounts before = ReadHeapCounts();
    void* block = c.make();
    ASSERT_NE(block, nullptr);
    const HeapCounts during = ReadHeapCounts();
    c.release(block);
    const HeapCounts after = ReadHeapCounts();

    EXPECT_GE(during.total - before.total, c.at_least);
    EXPECT_GE(during.live - before.live, c.at_least);
    EXPECT_GE(during.live - after.live, c.at_least);
    EXPECT_GE(after.total, during.total);
    for (const HeapCounts& h : {before, during, after}) EXPECT_LE(h.live, h.total);
  }
}

TEST(WindowsHeapCount, AlignedBlocksAreAlignedAndWritable) {
  for (size_t align : {16u, 64u, 4096u, 65536u}) {
    for (size_t size : {1u, 100u, 70000u}) {
      auto* p = static_cast<unsigned char*>(::operator new(size, std::align_val_t{align}));
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % align, 0u) << align << " " << size;
      p[0] = 1;
      p[size - 1] = 2;
      ::operator delete(p, std::align_val_t{align});
    }
  }
}

TEST(WindowsHeapCount, ProcessFiguresKeepTheirOrder) {
  const ProcessMemory m = ReadProcessMemory();
  EXPECT_GT(m.alloc_bytes, 0u);
  EXPECT_LE(m.alloc_bytes, m.total_alloc_bytes);
  EXPECT_LE(m.alloc_bytes, m.sys_bytes);
}

}  // namespace
}  // namespace tna::platform

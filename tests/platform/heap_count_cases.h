#pragma once

// The allocation paths that the heap counting covers on every system, and the check that a
// block made on one shows in both figures and leaves the live one when freed. Shared by the
// Linux tests and the Windows ones.

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "platform/heap/heap_count.h"

namespace tna::platform::testing {

struct CountedPath {
  const char* path;
  size_t at_least;  // bytes the block certainly has
  std::function<void*()> make;
  std::function<void(void*)> release;
};

inline std::vector<CountedPath> PortableCountedPaths() {
  constexpr size_t kMiB = 1 << 20;
  // libcurl escapes each blank as three bytes.
  auto blanks = std::make_shared<const std::string>(kMiB / 4, ' ');
  return {
      {"C++ new[]", kMiB, [] { return static_cast<void*>(new char[kMiB]); },
       [](void* p) { delete[] static_cast<char*>(p); }},
      {"aligned operator new", kMiB, [] { return ::operator new (kMiB, std::align_val_t{4096}); },
       [](void* p) { ::operator delete (p, std::align_val_t{4096}); }},
      {"libcurl", 3 * blanks->size(),
       [blanks] {
         return static_cast<void*>(
             curl_easy_escape(nullptr, blanks->data(), static_cast<int>(blanks->size())));
       },
       [](void* p) { curl_free(p); }},
  };
}

inline void ExpectCountedWhenMadeAndWhenFreed(const CountedPath& c) {
  SCOPED_TRACE(c.path);
  const HeapCounts before = ReadHeapCounts();
  void* block = c.make();
  ASSERT_NE(block, nullptr);
  const HeapCounts during = ReadHeapCounts();
  c.release(block);
  const HeapCounts after = ReadHeapCounts();

  EXPECT_GE(during.total - before.total, c.at_least);
  EXPECT_GE(during.live - before.live, c.at_least);
  EXPECT_GE(during.live - after.live, c.at_least) << "the freed block leaves the live figure";
  EXPECT_GE(after.total, during.total) << "the running total never shrinks";
  for (const HeapCounts& h : {before, during, after}) EXPECT_LE(h.live, h.total);
}

}  // namespace tna::platform::testing

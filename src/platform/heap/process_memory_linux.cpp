/*
 * Joins the counted heap figures with the data size that the kernel reports in /proc/self/status.
 */
#include <algorithm>
#include <charconv>
#include <string_view>

#include "platform/fs/fs.h"
#include "platform/heap/heap_count.h"
#include "platform/heap/process_memory.h"

namespace tna::platform {

namespace {

// The "VmData:   1234 kB" line of /proc/self/status, in bytes; 0 when it is missing.
uint64_t DataBytes() {
  auto text = ReadFile("/proc/self/status");
  if (!text) return 0;
  // The leading newline ties the match to the start of a line.
  constexpr std::string_view kKey = "\nVmData:";
  const size_t at = text->find(kKey);
  if (at == std::string::npos) return 0;
  std::string_view rest = std::string_view(*text).substr(at + kKey.size());
  // If only blanks follow, find_first_not_of gives npos, and min keeps the cut within the text.
  rest.remove_prefix(std::min(rest.find_first_not_of(" \t"), rest.size()));
  uint64_t kib = 0;
  // Without digits kib stays 0.
  std::from_chars(rest.data(), rest.data() + rest.size(), kib);
  return kib * 1024;
}

}  // namespace

ProcessMemory ReadProcessMemory() {
  const HeapCounts heap = ReadHeapCounts();
  return ProcessMemory{heap.live, heap.total, DataBytes()};
}

}  // namespace tna::platform

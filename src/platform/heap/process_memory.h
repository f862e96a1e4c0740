#pragma once

#include <cstdint>

namespace tna::platform {

// This process's own memory figures, read together.
struct ProcessMemory {
  // Bytes in live heap blocks and in every heap block made since the start, both as counted
  // by heap_count.h (0 in a program that has not opted into the counting); alloc_bytes is
  // never more than total_alloc_bytes.
  uint64_t alloc_bytes = 0;
  uint64_t total_alloc_bytes = 0;
  // Private memory the operating system has committed to the process: heap, thread stacks,
  // anonymous mappings and writable data, touched or not. Linux: VmData of
  // /proc/self/status; Windows: the process's commit charge.
  uint64_t sys_bytes = 0;
};
ProcessMemory ReadProcessMemory();

}  // namespace tna::platform

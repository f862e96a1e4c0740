/*
 * Joins the counted heap figures with the commit charge from the process status API; if that query
 * fails, sys_bytes stays 0.
 */
#include <windows.h>
// After windows.h, which it builds on.
#include <psapi.h>

#include "platform/heap/heap_count.h"
#include "platform/heap/process_memory.h"

namespace tna::platform {

ProcessMemory ReadProcessMemory() {
  const HeapCounts heap = ReadHeapCounts();
  ProcessMemory m{heap.live, heap.total, 0};
  PROCESS_MEMORY_COUNTERS_EX pmc{};
  pmc.cb = sizeof pmc;
  if (GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&pmc),
                           sizeof pmc)) {
    // PagefileUsage stands in when PrivateUsage is reported as 0.
    m.sys_bytes = pmc.PrivateUsage ? pmc.PrivateUsage : pmc.PagefileUsage;
  }
  return m;
}

}  // namespace tna::platform

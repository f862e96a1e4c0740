#pragma once

#include <cstdint>

namespace tna::platform {

// Bytes requested through the C++ allocation operators since the process started. Counts
// every form of operator new (plain, array, nothrow, aligned); allocations made directly with
// malloc, as C libraries do, are not seen.
uint64_t HeapBytesAllocated();

}  // namespace tna::platform

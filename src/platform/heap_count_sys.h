#pragma once

#include <cstddef>

// The system's aligned allocation, for the counting allocation operators (heap_count.cpp).
namespace tna::platform::heapsys {

void* AlignedAllocate(std::size_t size, std::size_t align) noexcept;
// Frees what AlignedAllocate returned.
void AlignedFree(void* p) noexcept;

}  // namespace tna::platform::heapsys

// Aligned and plain allocation with a test seam for failure injection.
#pragma once

#include <cstddef>

namespace sorvel {

// 16-byte-aligned block; null on failure.
void* AlignedAlloc(size_t size);
void AlignedFree(void* p);
// Plain allocation (worker nodes); null on failure.
void* PlainAlloc(size_t size);
void PlainFree(void* p);

// Test seam: the next `count` allocations after `skip` successful ones fail.
// count 0 disarms. Not used by the library itself.
void SetAllocationFailure(int skip, int count);

}  // namespace sorvel

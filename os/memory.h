#pragma once
#include <cstddef>

namespace os {

inline constexpr size_t kPageSize = 4096;

// Address space reserved once with no access; pages are committed read-write
// on demand and never given back. Null / false on failure.
void* reserveRegion(size_t bytes);
bool commitPages(void* address, size_t bytes);
// Gives a whole reserved region back (bytes as passed to reserveRegion).
void releaseRegion(void* address, size_t bytes);

// The process heap.
void* heapAlloc(size_t bytes);
void heapFree(void* block);
// Resizes a heap block, keeping its first min(old, new) bytes; null (and the old
// block untouched) on failure.
void* heapRealloc(void* block, size_t bytes);

}  // namespace os

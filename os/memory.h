#pragma once
#include <cstddef>

namespace os {

inline constexpr size_t kPageSize = 4096;

// Address space reserved once with no access; pages are committed read-write
// on demand and never given back. Null / false on failure.
void* reserveRegion(size_t bytes);
bool commitPages(void* address, size_t bytes);

// The process heap.
void* heapAlloc(size_t bytes);
void heapFree(void* block);

}  // namespace os

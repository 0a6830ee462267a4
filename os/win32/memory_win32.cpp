/*
 * Provides address space that is reserved first and committed in parts, and small blocks from the
 * process heap.
 */
#include <windows.h>

#include "os/memory.h"

namespace os {

// Takes addresses only; touching them faults until commitPages() has backed them.
void* reserveRegion(size_t bytes) { return VirtualAlloc(nullptr, bytes, MEM_RESERVE, PAGE_NOACCESS); }

bool commitPages(void* address, size_t bytes) {
  return VirtualAlloc(address, bytes, MEM_COMMIT, PAGE_READWRITE) != nullptr;
}

void releaseRegion(void* address, size_t) {
  // MEM_RELEASE demands size 0 and the address reserveRegion() returned.
  if (address) VirtualFree(address, 0, MEM_RELEASE);
}

void* heapAlloc(size_t bytes) { return HeapAlloc(GetProcessHeap(), 0, bytes ? bytes : 1); }
void heapFree(void* block) {
  if (block) HeapFree(GetProcessHeap(), 0, block);
}

}  // namespace os

namespace os {

void* heapRealloc(void* block, size_t bytes) {
  // HeapReAlloc does not accept null.
  if (!block) return heapAlloc(bytes);
  return HeapReAlloc(GetProcessHeap(), 0, block, bytes ? bytes : 1);
}

}  // namespace os

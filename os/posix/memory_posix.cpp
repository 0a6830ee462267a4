/*
 * Memory in two kinds: address space that is first reserved without access and then opened for
 * use, and a plain heap over malloc. commitPages needs a page-aligned address inside a reserved
 * region.
 */
#include <sys/mman.h>

#include <cstdlib>

#include "os/memory.h"
#include "os/posix/errno_map.h"

namespace os {

void* reserveRegion(size_t bytes) {
  void* p = mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (p == MAP_FAILED) {
    setLastErrorFromErrno();
    return nullptr;
  }
  return p;
}

bool commitPages(void* address, size_t bytes) {
  if (mprotect(address, bytes, PROT_READ | PROT_WRITE) != 0) {
    setLastErrorFromErrno();
    return false;
  }
  return true;
}

void releaseRegion(void* address, size_t bytes) {
  if (address) munmap(address, bytes);
}

// Zero becomes one byte, because malloc(0) may return null, which would look like a failure.
void* heapAlloc(size_t bytes) { return std::malloc(bytes ? bytes : 1); }
void heapFree(void* block) { std::free(block); }
void* heapRealloc(void* block, size_t bytes) { return std::realloc(block, bytes ? bytes : 1); }

}  // namespace os

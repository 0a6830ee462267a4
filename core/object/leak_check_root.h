#pragma once
#include <cstddef>

// Sanitizer builds check for leaks by scanning the heap, the stacks and the
// globals for pointers. Regions taken straight from the system (reserved and
// committed pages) are not scanned unless named here, so heap blocks reached
// only from such a region would be reported as leaked.
#if defined(__SANITIZE_ADDRESS__)
#define MV_LEAK_CHECKER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(leak_sanitizer)
#define MV_LEAK_CHECKER 1
#endif
#endif

#ifdef MV_LEAK_CHECKER
#include <sanitizer/lsan_interface.h>
#endif

inline void RegisterLeakCheckRoot(const void* region, size_t bytes) {
#ifdef MV_LEAK_CHECKER
  __lsan_register_root_region(region, bytes);
#else
  (void)region;
  (void)bytes;
#endif
}

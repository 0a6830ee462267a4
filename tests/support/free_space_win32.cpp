/*
 * Measures free space through GetDiskFreeSpaceExA, passing on the bytes available to the caller,
 * which quotas can reduce.
 */
#include <windows.h>

#include "tests/support/free_space.h"

namespace mvtest {

bool FileSystemFreeBytes(const std::string& directory, uint64_t* freeBytes) {
  ULARGE_INTEGER available, total, totalFree;
  if (!GetDiskFreeSpaceExA(directory.c_str(), &available, &total, &totalFree)) return false;
  *freeBytes = available.QuadPart;
  return true;
}

}  // namespace mvtest

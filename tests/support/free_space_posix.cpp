/*
 * Measures free space through statvfs, multiplying the blocks open to unprivileged callers by the
 * fragment size.
 */
#include <sys/statvfs.h>

#include "tests/support/free_space.h"

namespace mvtest {

bool FileSystemFreeBytes(const std::string& directory, uint64_t* freeBytes) {
  struct statvfs st;
  if (statvfs(directory.c_str(), &st) != 0) return false;
  *freeBytes = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
  return true;
}

}  // namespace mvtest

#include <sys/statvfs.h>

#include <cerrno>
#include <string>

#include "os/disk.h"
#include "os/posix/errno_map.h"

namespace os {

bool freeDiskSpace(const char* root, uint64_t* freeBytes) {
  *freeBytes = 0;
  // The path may name a directory still to be made: ask its nearest existing
  // ancestor, which lies on the same volume.
  std::string path = root && *root ? root : ".";
  struct statvfs st;
  while (statvfs(path.c_str(), &st) != 0) {
    size_t slash = path.find_last_of('/');
    if (errno != ENOENT || path == "/" || path == ".") {
      setLastErrorFromErrno();
      return false;
    }
    path = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  }
  // f_bavail: the blocks available to an unprivileged caller.
  *freeBytes = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
  return true;
}

}  // namespace os

/*
 * Keeps the last error of each thread and translates errno into the Windows numbers of
 * SystemError. Callers have to translate before another system call can overwrite errno.
 */
#include <cerrno>

#include "os/error.h"
#include "os/posix/errno_map.h"

namespace os {
namespace {
thread_local int tlsLastError = 0;
}

int lastError() { return tlsLastError; }
void setLastError(int code) { tlsLastError = code; }

int fromErrno(int e) {
  switch (e) {
    case 0: return kErrNone;
    case ENOENT: return kErrFileNotFound;
    case ENOTDIR: return kErrPathNotFound;
    case EACCES:
    case EPERM:
    case EROFS: return kErrAccessDenied;
    case EBADF: return kErrInvalidHandle;
    case ENOMEM: return kErrNotEnoughMemory;
    case EBUSY:
    case EWOULDBLOCK: return kErrSharingViolation;
    case EEXIST: return kErrFileExists;
    case EINVAL: return kErrInvalidParameter;
    case ENOSPC:
    case EDQUOT: return kErrDiskFull;
    case ENAMETOOLONG:
    case EILSEQ: return kErrInvalidName;
    case ETIMEDOUT: return kErrTimeout;
    // For example, errno 5 becomes 1000005 and cannot be taken for kErrAccessDenied, which is 5.
    default: return 1000000 + e;  // outside Windows' range, still distinct
  }
}

void setLastErrorFromErrno() { setLastError(fromErrno(errno)); }

}  // namespace os

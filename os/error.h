#pragma once
// System error codes as one domain on every target: Windows' own numbers. On
// POSIX the errno values that messages and decisions depend on are mapped to the
// same numbers in exactly one place (os/posix/error_posix.cpp).

namespace os {

enum SystemError : int {
  kErrNone = 0,
  kErrFileNotFound = 2,
  kErrPathNotFound = 3,
  kErrAccessDenied = 5,
  kErrInvalidHandle = 6,
  kErrNotEnoughMemory = 8,
  kErrSharingViolation = 32,
  kErrFileExists = 80,
  kErrInvalidParameter = 87,
  kErrDiskFull = 112,
  kErrInvalidName = 123,
  kErrAlreadyExists = 183,
  kErrTimeout = 1460,
};

// The code of the last failed os call on the calling thread.
int lastError();
void setLastError(int code);

}  // namespace os

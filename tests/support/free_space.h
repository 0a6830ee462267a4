#pragma once
#include <cstdint>
#include <string>

namespace mvtest {

// The file system's own figure of the bytes free for the caller on the volume
// of an existing directory (statvfs on POSIX, GetDiskFreeSpaceExA on Windows),
// asked directly so that a test can hold the product's figure against it.
// False when the system cannot tell.
bool FileSystemFreeBytes(const std::string& directory, uint64_t* freeBytes);

}  // namespace mvtest

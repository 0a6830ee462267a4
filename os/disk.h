#pragma once
#include <cstdint>

namespace os {

// Bytes free for the caller on the volume that holds root ("" : the current
// drive or directory). False when it cannot be told.
bool freeDiskSpace(const char* root, uint64_t* freeBytes);

}  // namespace os

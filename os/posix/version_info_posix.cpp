/*
 * Always reports that there is no version information, leaving the outputs untouched.
 */
#include "os/version_info.h"

namespace os {

bool readVersionInfo(const char*, std::vector<uint8_t>*, size_t*, size_t*) { return false; }

}  // namespace os

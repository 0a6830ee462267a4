#include "core/base/resource_string.h"

// The POSIX build carries no string table yet.
OVString LoadResourceString(void*, uint32_t) { return OVString(); }

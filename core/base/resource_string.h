#pragma once
#include <cstdint>

#include "core/object/ov_string.h"

// A string from the module's string table (at most 1022 characters); empty when
// it does not exist. Without a string table (POSIX builds) always empty.
OVString LoadResourceString(void* module, uint32_t id);

#pragma once
#include <cstdint>

// Decompresses `length` bytes of gzip data (RFC 1952) held in memory into the
// file `path`, created or overwritten. 1 on success; 0 when anything fails (a
// bad header, CRC-32 or length trailer, a file that cannot be written). What
// was written before a failure stays in the file.
int GunzipToFile(const uint8_t* data, uint32_t length, const char* path);

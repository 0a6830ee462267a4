#pragma once
#include <cstdint>

// Decompresses `length` bytes of gzip data (RFC 1952) held in memory into the
// file `path`, created or overwritten. 1 on success; 0 when anything fails (a
// bad header, CRC-32 or length trailer, a file that cannot be written). What
// was written before a failure stays in the file.
int GunzipToFile(const uint8_t* data, uint32_t length, const char* path);

// The same, but fails (0) as soon as the output would exceed maxBytes, so that
// a small hostile stream cannot fill the disk.
int GunzipToFileLimited(const uint8_t* data, uint32_t length, const char* path, uint64_t maxBytes);

// The uncompressed size that a gzip member states in its trailer (modulo 2^32,
// the last four bytes); false when the data is too short to be gzip.
bool GzipTrailerSize(const uint8_t* data, uint32_t length, uint32_t* size);

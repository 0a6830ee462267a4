#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

// gzip (RFC 1952) payloads. The compressor runs deflate at level 1 and writes a
// header with modification time 0, extra flags 4 and operating system 0 on
// every target. The decompressor checks the header, the CRC-32 and the length.
// Empty input, empty output or any library failure is a failure (false).
namespace cs {

bool GzipCompress(const uint8_t* in, size_t n, std::vector<uint8_t>* out);
// Output beyond `limit` bytes is a failure, found before it is all held.
bool GzipDecompress(const uint8_t* in, size_t n, size_t limit, std::vector<uint8_t>* out);

}  // namespace cs

#pragma once
// SHA-256 of a file's contents, as the record of installed program files
// keeps it.
#include <cstdint>
#include <string>

// Reads `path` to its end; `hex` receives the digest in 64 lower-case hex
// digits and `size` the bytes read. False (os::lastError set) when the file
// cannot be opened or read.
bool Sha256OfFile(const char* path, std::string* hex, int64_t* size);

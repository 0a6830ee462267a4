#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace os {

// Whether the system reads program files' version resources itself (Windows:
// GetFileVersionInfoA). Where it does not (POSIX), callers read the resource
// from the PE file with their own parser.
#ifdef _WIN32
inline constexpr bool kSystemReadsVersionInfo = true;
#else
inline constexpr bool kSystemReadsVersionInfo = false;
#endif

// The version resource of a program file as the system reads it, with the
// offset and length of its fixed part (VS_FIXEDFILEINFO, VerQueryValueA "\").
// False when the file has none or the part cannot be found; always false
// where the system has no reader.
bool readVersionInfo(const char* path, std::vector<uint8_t>* block, size_t* fixedAt,
                     size_t* fixedLength);

}  // namespace os

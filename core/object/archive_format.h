#pragma once
#include <cstdint>

// The archive format's constants.
inline constexpr uint32_t kArchiveMagic = 0x4F564F41;  // the bytes 41 4F 56 4F
inline constexpr int32_t kArchiveVersion = 2;
inline constexpr int32_t kArchiveHeaderSize = 48;
inline constexpr int32_t kArchiveHeaderReservedWords = 7;  // offsets 20 to 47, zero
inline constexpr uint32_t kArchiveSymbolsClassId = 20;
// ArchiveObject's write stream: 244 whole pages of 4096 bytes fit.
inline constexpr int32_t kArchiveMaxSize = 1000000;
// Owned and embedded objects nest at most this deep in an archive being read.
inline constexpr int32_t kArchiveMaxDepth = 64;

#pragma once
// The record data file's fixed layout: a 60-byte header, a block area whose
// block b starts at kHeaderSize + b * blockSize, and a table of 16-byte entries
// stored as record 0. Every integer is 32-bit little-endian.
#include <cstdint>

#include "core/base/little_endian.h"

namespace dfformat {

inline constexpr uint32_t kSignature = 0x4F564441;  // the bytes 41 44 56 4F
inline constexpr int32_t kVersion = 1;
inline constexpr int32_t kHeaderSize = 60;
inline constexpr int32_t kMinBlockSize = 64;
inline constexpr int32_t kEntrySize = 16;
inline constexpr int32_t kTableGrowth = 256;  // entries added when the table is full

// Header field offsets.
inline constexpr int kSignatureAt = 0;
inline constexpr int kVersionAt = 4;
inline constexpr int kBlockSizeAt = 8;
inline constexpr int kBlockCountAt = 12;
inline constexpr int kSlotCountAt = 16;
inline constexpr int kTableOffsetAt = 20;
inline constexpr int kRootRecordAt = 24;
// Bytes 28..59 are reserved and zero.

// Entry field offsets within its 16 bytes.
inline constexpr int kFirstBlockAt = 0;
inline constexpr int kRunBlocksAt = 4;
inline constexpr int kByteLengthAt = 8;
inline constexpr int kIsFreeAt = 12;

inline constexpr int32_t kUnused = -1;  // firstBlock of an unused entry

// Blocks taken by a record of `length` bytes: one more than needed when the
// length is an exact multiple, so never zero.
inline int32_t BlocksFor(int32_t length, int32_t blockSize) { return length / blockSize + 1; }

}  // namespace dfformat

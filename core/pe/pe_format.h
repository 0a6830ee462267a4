#pragma once
// The PE32 file layout the resource reader and writer depend on. Every field is
// read and written through the little-endian helpers at its byte offset, so the
// header blocks can be kept as the bytes of the file and written back unchanged.
#include <cstdint>

#include "core/base/little_endian.h"

namespace pe {

inline constexpr uint32_t kDosHeaderSize = 64;
inline constexpr uint32_t kFileHeaderSize = 20;
inline constexpr uint32_t kOptionalHeaderSize = 224;  // PE32 with 16 data directories
inline constexpr uint32_t kSectionHeaderSize = 40;
inline constexpr uint32_t kDirectoryTableSize = 16;
inline constexpr uint32_t kDirectoryEntrySize = 8;
inline constexpr uint32_t kDataEntrySize = 16;

// DOS header.
inline constexpr uint32_t kDosMagicOffset = 0;  // "MZ"
inline constexpr uint16_t kDosMagic = 0x5A4D;
inline constexpr uint32_t kLfanewOffset = 60;
inline constexpr uint32_t kPeSignature = 0x00004550;  // "PE\0\0"

// File header.
inline constexpr uint32_t kNumberOfSectionsOffset = 2;
inline constexpr uint32_t kSizeOfOptionalHeaderOffset = 16;
inline constexpr uint32_t kCharacteristicsOffset = 18;
inline constexpr uint16_t kRelocsStripped = 0x0001;

// Optional header (PE32).
inline constexpr uint32_t kMagicOffset = 0;
inline constexpr uint16_t kPe32Magic = 0x10B;
inline constexpr uint32_t kSizeOfInitializedDataOffset = 8;
inline constexpr uint32_t kSectionAlignmentOffset = 32;
inline constexpr uint32_t kFileAlignmentOffset = 36;
inline constexpr uint32_t kSizeOfImageOffset = 56;
inline constexpr uint32_t kSizeOfHeadersOffset = 60;
inline constexpr uint32_t kNumberOfRvaAndSizesOffset = 92;
inline constexpr uint32_t kDataDirectoryOffset = 96;  // 16 pairs of VirtualAddress, Size
inline constexpr uint32_t kDataDirectoryCount = 16;
inline constexpr uint32_t kResourceDirectoryIndex = 2;

// Section header.
inline constexpr uint32_t kSectionNameSize = 8;
inline constexpr uint32_t kVirtualSizeOffset = 8;
inline constexpr uint32_t kVirtualAddressOffset = 12;
inline constexpr uint32_t kSizeOfRawDataOffset = 16;
inline constexpr uint32_t kPointerToRawDataOffset = 20;

// Resource directory table and entries.
inline constexpr uint32_t kCharacteristicsTableOffset = 0;
inline constexpr uint32_t kTimeDateStampOffset = 4;
inline constexpr uint32_t kMajorVersionOffset = 8;
inline constexpr uint32_t kMinorVersionOffset = 10;
inline constexpr uint32_t kNumberOfNamedEntriesOffset = 12;
inline constexpr uint32_t kNumberOfIdEntriesOffset = 14;
inline constexpr uint32_t kHighBit = 0x80000000u;
inline constexpr uint32_t kMaxTableDepth = 3;  // type, name, language

// Resource types used by the program.
inline constexpr uint16_t kRtIcon = 3;
inline constexpr uint16_t kRtBitmap = 2;
inline constexpr uint16_t kRtString = 6;
inline constexpr uint16_t kRtGroupIcon = 14;
inline constexpr uint16_t kRtVersion = 16;

// VS_FIXEDFILEINFO inside a version block.
inline constexpr uint32_t kFixedFileInfoSize = 52;
inline constexpr uint32_t kFixedFileInfoSignature = 0xFEEF04BD;
inline constexpr uint32_t kProductVersionMsOffset = 16;
inline constexpr uint32_t kProductVersionLsOffset = 20;

}  // namespace pe

#pragma once
#include <cstddef>
#include <cstdint>

// The publisher's signed manifest (MVManifest.sig): what one published
// snapshot holds, so that a loader can check every program file and database
// item before it replaces or stores it. Every integer is little-endian.
//
//   body (signed)
//     0   4  magic "MVMF"
//     4   4  format version (1)
//     8   8  serial, grows with every publish
//     16  8  time made, seconds since 1970 UTC
//     24  8  expiry, seconds since 1970 UTC
//     32  4  flags: 1 the next key follows (key rotation)
//     36  32 the next publisher key (zero without flag 1)
//     68  4  F, program files; then F entries:
//              1 name length n (1..31), n name bytes (a plain file name),
//              4 product version LS, 4 product version MS, 4 flags (as the file
//              reply sends them), 4 size as served, 4 size decompressed,
//              32 SHA-256 of the served bytes, 32 SHA-256 of the file
//     ..  4  I, database items; then I entries of 44 bytes, in ascending
//              (kind, key) order without repeats:
//              4 kind (0 cards, 1 images, 2 news, 3 generic objects), 4 key,
//              4 version, 32 SHA-256 of the item's bytes as served
//   trailer
//     4  S, signatures (1..4); then S entries of 96 bytes:
//              32 Ed25519 public key, 64 its signature of the whole body
//   nothing follows.
namespace mf {

inline constexpr uint8_t kMagic[4] = {'M', 'V', 'M', 'F'};
inline constexpr uint32_t kFormatVersion = 1;
inline constexpr char kManifestFileName[] = "MVManifest.sig";

inline constexpr size_t kHeaderSize = 68;
inline constexpr size_t kSerialOffset = 8;
inline constexpr size_t kMadeOffset = 16;
inline constexpr size_t kExpiresOffset = 24;
inline constexpr size_t kFlagsOffset = 32;
inline constexpr size_t kNextKeyOffset = 36;
inline constexpr size_t kFileCountOffset = 68;
inline constexpr uint32_t kFlagNextKey = 1;

inline constexpr size_t kHashSize = 32;
inline constexpr size_t kKeySize = 32;
inline constexpr size_t kSignatureSize = 64;
inline constexpr size_t kMaxNameLength = 31;
// A file entry without its name bytes.
inline constexpr size_t kFileEntryFixedSize = 1 + 5 * 4 + 2 * kHashSize;
inline constexpr size_t kItemEntrySize = 3 * 4 + kHashSize;
inline constexpr size_t kSignatureEntrySize = kKeySize + kSignatureSize;

// Bounds a reader holds every manifest to: far beyond a real one (a snapshot
// with 100,000 items is about 4.4 MB), and small enough that a loader may hold
// it in memory whole.
inline constexpr size_t kMaxManifestBytes = 16u << 20;
inline constexpr uint32_t kMaxFiles = 1024;
inline constexpr uint32_t kMaxSignatures = 4;
inline constexpr uint32_t kItemKinds = 4;

}  // namespace mf

#pragma once
#include <cstdint>

// Wire constants of the update protocol on TCP port 5666, shared by every end:
// the loader, the reference server and the protocol client. All integers on the
// wire are 32-bit little-endian.

namespace cs {

inline constexpr uint16_t kServerPort = 5666;

// Frame header: magic, flags, payload length; the payload follows.
inline constexpr uint32_t kFrameHeaderSize = 12;
inline constexpr uint32_t kMagicPlain = 0xBABEFACEu;
inline constexpr uint32_t kMagicKeyed = 0xBEEFEEECu;

inline constexpr uint32_t kFlagEnciphered = 0x04;  // XOR chain (plain) or passphrase cipher (keyed)
inline constexpr uint32_t kFlagControl = 0x10;
inline constexpr uint32_t kFlagUrgent = 0x20;      // never sent; ignored on receipt
inline constexpr uint32_t kFlagDigest = 0x40;      // payload ends with a 32-byte digest trailer
inline constexpr uint32_t kFlagCompressed = 0x80;  // gzip

// Largest payload a receiver accepts, before and after decompression. A length
// field is untrusted: nothing larger is ever allocated for one.
inline constexpr uint32_t kMaxPayloadLength = 64u * 1024 * 1024;

// Control messages: 8 bytes, type then value.
inline constexpr uint32_t kControlSize = 8;
inline constexpr uint32_t kControlStatus = 1;
inline constexpr uint32_t kControlClose = 2;
inline constexpr uint32_t kControlProtocolVersion = 7;

// The framing version the client announces in the connection opening, and the
// first one that understands compressed payloads.
inline constexpr uint32_t kFramingVersion = 207;
inline constexpr uint32_t kMinCompressionVersion = 207;
// A server's framing version is accepted from 200 to 299.
inline constexpr uint32_t kMinPeerVersion = 200;
inline constexpr uint32_t kMaxPeerVersionHundreds = 2;

// Payloads below this size are never compressed.
inline constexpr uint32_t kMinCompressedPayload = 128;
inline constexpr int kDeflateLevel = 1;

// Seed of the XOR-chain scrambler; the same on every client and server.
inline constexpr uint32_t kXorChainSeed = 0x5A3C96E1u;

// Digest trailer: MD5 (16 bytes) followed by 16 bytes the receiver ignores.
inline constexpr uint32_t kDigestTrailerSize = 32;
inline constexpr uint32_t kDigestSize = 16;

// Connection keys: 16 bytes each, every byte in 1..255.
inline constexpr uint32_t kConnectionKeySize = 16;
inline constexpr uint32_t kMaxConnectionKeySize = 64;

// Passphrase cipher: single DES in CBC mode, key and IV mashed from passphrase
// and salt with MD5.
inline constexpr uint32_t kCipherSaltSize = 8;
inline constexpr uint32_t kCipherKeyCheckSize = 8;
inline constexpr uint32_t kCipherBlockSize = 8;
inline constexpr int kCipherMashIterations = 200;

}  // namespace cs

#pragma once
// The manifest of manifest_format.h in memory, its encoder and its decoder.
// The decoder takes untrusted bytes: it keeps a sticky error, allocates
// nothing beyond what the bytes hold and refuses anything out of bounds; it
// does not check the signatures (publisher_key.h does, over the body).
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "net/manifest_format.h"

namespace mf {

using Hash = std::array<uint8_t, kHashSize>;
using PublicKey = std::array<uint8_t, kKeySize>;
using Signature = std::array<uint8_t, kSignatureSize>;

struct ManifestFile {
  std::string name;
  uint32_t versionLS = 0;
  uint32_t versionMS = 0;
  uint32_t flags = 0;
  uint32_t servedSize = 0;
  uint32_t fileSize = 0;
  Hash servedHash{};
  Hash fileHash{};
};

struct ManifestItem {
  uint32_t kind = 0;
  int32_t key = 0;
  int32_t version = 0;
  Hash hash{};
};

struct ManifestSignature {
  PublicKey key{};
  Signature signature{};
};

struct UpdateManifest {
  uint64_t serial = 0;
  uint64_t made = 0;     // seconds since 1970 UTC
  uint64_t expires = 0;  // seconds since 1970 UTC
  bool hasNextKey = false;
  PublicKey nextKey{};
  std::vector<ManifestFile> files;
  std::vector<ManifestItem> items;  // ascending (kind, key), no repeats
  std::vector<ManifestSignature> signatures;

  // By name, without regard to case; null when the manifest does not list it.
  const ManifestFile* FindFile(const char* name) const;
  // Null when the manifest does not list the item.
  const ManifestItem* FindItem(uint32_t kind, int32_t key) const;
};

enum class DecodeResult {
  kOk,
  kTooLarge,    // more bytes than any manifest may have
  kTruncated,   // ends inside a field
  kBadHeader,   // magic, format version or flags unknown
  kBadFile,     // a name that is not a plain file name, a repeat, too many
  kBadItem,     // unknown kind, or not in ascending order
  kBadTrailer,  // no signature, too many, or bytes after the last
};
const char* DecodeResultText(DecodeResult result);

// The body: everything the signatures cover. Items are sorted here.
std::vector<uint8_t> EncodeManifestBody(UpdateManifest manifest);
// The body followed by the trailer with `manifest.signatures`.
std::vector<uint8_t> AppendSignatures(const std::vector<uint8_t>& body,
                                      const std::vector<ManifestSignature>& signatures);

// Decodes a whole manifest; `bodyLength` receives the length of the signed
// body. On failure `out` holds what was read up to the fault.
DecodeResult DecodeManifest(const uint8_t* bytes, size_t length, UpdateManifest* out,
                            size_t* bodyLength);

// Whether a name is a plain file name: 1 to 31 characters, no separator,
// drive, control character or name made only of dots.
bool IsManifestFileName(const std::string& name);

}  // namespace mf

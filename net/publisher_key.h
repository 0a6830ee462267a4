#pragma once
// Ed25519 keys and signatures of the publisher's manifest, and SHA-256 of the
// bytes it lists (Crypto++; its exceptions end here as false).
//
// Key files are one line of text: "morvane-publisher-public HEX" (32 bytes) for
// the public key and "morvane-publisher-private HEX" (the 32-byte seed) for the
// private one.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "net/update_manifest.h"

namespace mf {

using PrivateKey = std::array<uint8_t, 32>;

bool GenerateKeyPair(PrivateKey* privateKey, PublicKey* publicKey);
bool PublicKeyOf(const PrivateKey& privateKey, PublicKey* publicKey);
bool SignBytes(const PrivateKey& privateKey, const uint8_t* bytes, size_t length, Signature* out);
bool VerifyBytes(const PublicKey& key, const uint8_t* bytes, size_t length,
                 const Signature& signature);

// The signed manifest: the body with one signature by each key given.
bool SignManifest(const UpdateManifest& manifest, const std::vector<PrivateKey>& keys,
                  std::vector<uint8_t>* out);

// Which trusted key signed a decoded manifest over `body`; false when none.
bool SignedByOneOf(const UpdateManifest& manifest, const uint8_t* body, size_t bodyLength,
                   const std::vector<PublicKey>& trusted, PublicKey* signer);

// SHA-256, at once or fed in pieces.
Hash Sha256Of(const uint8_t* bytes, size_t length);
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;
  void Add(const uint8_t* bytes, size_t length);
  Hash Finish();

 private:
  struct State;
  State* state_;
};

std::string KeyText(const char* kind, const uint8_t* key, size_t length);
std::string PublicKeyText(const PublicKey& key);
std::string PrivateKeyText(const PrivateKey& key);
// Parses one key line as written above (surrounding blanks and a final line
// end allowed); false for any other text.
bool ParsePublicKey(const std::string& text, PublicKey* key);
bool ParsePrivateKey(const std::string& text, PrivateKey* key);
std::string HexOf(const uint8_t* bytes, size_t length);

}  // namespace mf

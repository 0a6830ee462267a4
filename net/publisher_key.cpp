/*
 * Makes, stores and uses the Ed25519 keys that sign update manifests, and computes SHA-256 hashes.
 * A publisher generates a key pair, keeps each key as one line of text and calls SignManifest,
 * which encodes the body and appends one signature per key. A reader parses public keys from the
 * same text form and calls SignedByOneOf to learn which of them signed a body. Crypto++ exceptions
 * from key and signature work are caught here and reported as false.
 */
#include "net/publisher_key.h"

#include <cryptopp/osrng.h>
#include <cryptopp/sha.h>
#include <cryptopp/xed25519.h>

#include <cstring>

namespace mf {
namespace {

// These words open the text form and tell the two kinds apart, so a private key is not accepted
// where a public one is expected. Changing one makes key texts already written unreadable.
constexpr char kPublicKind[] = "morvane-publisher-public";
constexpr char kPrivateKind[] = "morvane-publisher-private";

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Accepts the kind, one space and exactly two hex digits per byte, with white space allowed around
// the line, such as the newline KeyText adds. A bad digit can leave out partly written, so use it
// only on true.
bool ParseKey(const std::string& text, const char* kind, uint8_t* out, size_t length) {
  size_t begin = text.find_first_not_of(" \t\r\n");
  size_t end = text.find_last_not_of(" \t\r\n");
  if (begin == std::string::npos) return false;
  std::string line = text.substr(begin, end - begin + 1);
  std::string prefix = std::string(kind) + " ";
  // The exact length, 64 digits for a 32-byte key, keeps the indexing in the loop inside the line.
  if (line.compare(0, prefix.size(), prefix) != 0 || line.size() != prefix.size() + 2 * length)
    return false;
  for (size_t i = 0; i < length; ++i) {
    int high = HexDigit(line[prefix.size() + 2 * i]);
    int low = HexDigit(line[prefix.size() + 2 * i + 1]);
    if (high < 0 || low < 0) return false;
    // The first digit is the high half: "a5" gives 10 << 4 | 5 = 165.
    out[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return true;
}

}  // namespace

// Keeps the Crypto++ type behind a pointer that the stream creates and deletes.
struct Sha256Stream::State {
  CryptoPP::SHA256 hash;
};

Sha256Stream::Sha256Stream() : state_(new State) {}
Sha256Stream::~Sha256Stream() { delete state_; }
void Sha256Stream::Add(const uint8_t* bytes, size_t length) {
  // An empty range is skipped, so bytes may be null when length is 0.
  if (length > 0) state_->hash.Update(bytes, length);
}
Hash Sha256Stream::Finish() {
  Hash out{};
  // Final also restarts the hash, so bytes added later begin a new digest.
  state_->hash.Final(out.data());
  return out;
}

Hash Sha256Of(const uint8_t* bytes, size_t length) {
  Sha256Stream stream;
  stream.Add(bytes, length);
  return stream.Finish();
}

bool GenerateKeyPair(PrivateKey* privateKey, PublicKey* publicKey) {
  try {
    CryptoPP::AutoSeededRandomPool random;
    // The random bytes are the private key itself; the public key is then derived from them, not
    // drawn separately.
    random.GenerateBlock(privateKey->data(), privateKey->size());
  } catch (const CryptoPP::Exception&) {
    return false;
  }
  return PublicKeyOf(*privateKey, publicKey);
}

bool PublicKeyOf(const PrivateKey& privateKey, PublicKey* publicKey) {
  try {
    CryptoPP::ed25519Signer signer(privateKey.data());
    // The signer computed the public key when it was built from the private one; the cast reaches
    // the Ed25519 type that gives access to its bytes.
    const auto& key = static_cast<const CryptoPP::ed25519PrivateKey&>(signer.GetPrivateKey());
    std::memcpy(publicKey->data(), key.GetPublicKeyBytePtr(), publicKey->size());
    return true;
  } catch (const CryptoPP::Exception&) {
    return false;
  }
}

bool SignBytes(const PrivateKey& privateKey, const uint8_t* bytes, size_t length, Signature* out) {
  try {
    CryptoPP::ed25519Signer signer(privateKey.data());
    // Ed25519 signing is deterministic: no random generator is drawn on.
    return signer.SignMessage(CryptoPP::NullRNG(), bytes, length, out->data()) == out->size();
  } catch (const CryptoPP::Exception&) {
    return false;
  }
}

bool VerifyBytes(const PublicKey& key, const uint8_t* bytes, size_t length,
                 const Signature& signature) {
  try {
    CryptoPP::ed25519Verifier verifier(key.data());
    return verifier.VerifyMessage(bytes, length, signature.data(), signature.size());
  } catch (const CryptoPP::Exception&) {
    return false;
  }
}

bool SignManifest(const UpdateManifest& manifest, const std::vector<PrivateKey>& keys,
                  std::vector<uint8_t>* out) {
  // Encoded once, so that every signature covers the same bytes that go into the output. Since
  // *out is assigned last, a key that fails leaves it unchanged.
  std::vector<uint8_t> body = EncodeManifestBody(manifest);
  std::vector<ManifestSignature> signatures;
  for (const PrivateKey& key : keys) {
    ManifestSignature s;
    if (!PublicKeyOf(key, &s.key) || !SignBytes(key, body.data(), body.size(), &s.signature))
      return false;
    signatures.push_back(s);
  }
  *out = AppendSignatures(body, signatures);
  return true;
}

// One valid signature by a listed key is enough, so during a key rotation a manifest signed with
// both old and new keys passes for readers that know either. body must be the signed bytes exactly
// as received, without the signatures.
bool SignedByOneOf(const UpdateManifest& manifest, const uint8_t* body, size_t bodyLength,
                   const std::vector<PublicKey>& trusted, PublicKey* signer) {
  for (const ManifestSignature& s : manifest.signatures) {
    // A key named in the manifest is only a claim and counts for nothing unless the caller's list
    // holds it. An unknown key or a failed signature moves the search on to the next entry, and
    // *signer is set only on success.
    bool known = false;
    for (const PublicKey& key : trusted) known = known || key == s.key;
    if (known && VerifyBytes(s.key, body, bodyLength, s.signature)) {
      *signer = s.key;
      return true;
    }
  }
  return false;
}

std::string HexOf(const uint8_t* bytes, size_t length) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < length; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

// The exact form ParseKey reads back: a 32-byte key gives the kind, a space, 64 lower-case digits
// and a newline.
std::string KeyText(const char* kind, const uint8_t* key, size_t length) {
  return std::string(kind) + " " + HexOf(key, length) + "\n";
}
std::string PublicKeyText(const PublicKey& key) {
  return KeyText(kPublicKind, key.data(), key.size());
}
std::string PrivateKeyText(const PrivateKey& key) {
  return KeyText(kPrivateKind, key.data(), key.size());
}
bool ParsePublicKey(const std::string& text, PublicKey* key) {
  return ParseKey(text, kPublicKind, key->data(), key->size());
}
bool ParsePrivateKey(const std::string& text, PrivateKey* key) {
  return ParseKey(text, kPrivateKind, key->data(), key->size());
}

}  // namespace mf

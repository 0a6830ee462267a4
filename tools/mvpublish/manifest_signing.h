#pragma once
// The publisher's side of the signed manifest: building it from a content
// directory exactly as a server loads it, signing it into DIR/files/ and
// checking a signed directory. Used by mvpublish and mvdemo.
#include <cstdint>
#include <string>
#include <vector>

#include "net/publisher_key.h"
#include "net/update_manifest.h"

namespace mvserver {
class ContentStore;
}

namespace mvpublish {

inline constexpr uint64_t kDefaultValidSeconds = 30ull * 24 * 3600;

struct SignOptions {
  mf::PrivateKey key{};
  uint64_t serial = 0;  // 0: one more than the manifest already in the directory, else 1
  uint64_t made = 0;    // 0: now
  uint64_t validSeconds = kDefaultValidSeconds;
  bool hasNextKey = false;  // names the key that signs from the next publish on
  mf::PublicKey nextKey{};
};

bool ReadPrivateKeyFile(const std::string& path, mf::PrivateKey* key, std::string* error);
bool ReadPublicKeyFile(const std::string& path, mf::PublicKey* key, std::string* error);
// OUT (the private key, owner-only) and OUT.pub.
bool WriteKeyPair(const std::string& out, mf::PublicKey* publicKey, std::string* error);

// The manifest of a loaded snapshot (every program file but the manifest
// itself, every item of the master database), unsigned.
bool BuildManifest(const mvserver::ContentStore& store, mf::UpdateManifest* out,
                   std::string* error);

// The serial of DIR/files/MVManifest.sig, decoded without any key; 0 when
// there is none or it does not decode.
uint64_t ManifestSerialIn(const std::string& directory);

// Signs the content directory DIR in place: lists the manifest in the
// settings when they list their files, and writes DIR/files/MVManifest.sig
// (under a temporary name, then renamed). `serial` receives the serial.
bool SignContent(const std::string& directory, const SignOptions& options, uint64_t* serial,
                 std::string* error);

// Checks DIR's manifest: it decodes, a key of `keys` signed it, it is not
// expired at `now`, and it states exactly what DIR serves. `summary`
// receives a line such as "serial 4 made ... expires ...".
bool VerifyContent(const std::string& directory, const std::vector<mf::PublicKey>& keys,
                   uint64_t now, std::string* summary, std::string* error);

}  // namespace mvpublish

// The publisher's manifest as a loader receives it: decoded, and when it
// decodes, its entries looked up and its signature checked against a fixed key
// (seeds in fuzz/seeds/manifest/ are signed by it, so the check runs whole).
#include <cstddef>
#include <cstdint>

#include "net/publisher_key.h"
#include "net/update_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const mf::PublicKey trusted = [] {
    mf::PrivateKey seed;
    seed.fill(1);
    mf::PublicKey key{};
    mf::PublicKeyOf(seed, &key);
    return key;
  }();
  mf::UpdateManifest manifest;
  size_t body = 0;
  if (mf::DecodeManifest(data, size, &manifest, &body) != mf::DecodeResult::kOk) return 0;
  for (const mf::ManifestFile& file : manifest.files) (void)manifest.FindFile(file.name.c_str());
  for (const mf::ManifestItem& item : manifest.items) {
    if (manifest.FindItem(item.kind, item.key) != &item) __builtin_trap();
  }
  mf::PublicKey signer;
  (void)mf::SignedByOneOf(manifest, data, body, {trusted}, &signer);
  return 0;
}

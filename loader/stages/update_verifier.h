#pragma once
// The publisher's manifest as a run of the loader holds it: which keys it
// trusts (built into the program, or the next key a manifest named), the
// manifest it accepted, and the checks of program files and database items
// against it. A program built without publisher keys checks nothing.
//
// The accepted serial and a rotated key are kept in the loader's registry
// tree; the accepted manifest itself lies in the loader directory as
// MVManifest.sig (it is checked again whenever it is read). Used by the worker
// alone, and by the primary thread at the hand-over after the worker ended.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "net/publisher_key.h"
#include "net/update_manifest.h"

// How far the player's clock may be behind the publisher's before a manifest
// counts as expired too early, and ahead before it counts too late.
inline constexpr uint64_t kManifestClockSkewSeconds = 12 * 3600;

class MVUpdateVerifier {
 public:
  void SetBuiltInKeys(std::vector<mf::PublicKey> keys) { builtIn_ = std::move(keys); }
  bool Enabled() const { return !builtIn_.empty(); }

  // Takes the manifest as fetched: it must decode, carry a signature by the
  // trusted key (or be the very manifest accepted last), have a serial not
  // below the accepted one, and not have
  // expired at `now` (seconds since 1970 UTC). False with `why`; the
  // acceptance is kept in memory until Commit.
  bool Accept(const uint8_t* bytes, size_t length, uint64_t now, std::string* why);
  // Keeps the accepted manifest at `path` (written beside it and moved in),
  // then its serial and a key it names for the next publishes. False with
  // `why` when the manifest could not be kept.
  bool Commit(const std::string& path, std::string* why);
  // Reads the last accepted manifest from `path`: the bytes whose digest the
  // registry keeps.
  bool LoadAccepted(const std::string& path, std::string* why);
  bool HasManifest() const { return accepted_; }
  const mf::UpdateManifest& manifest() const { return manifest_; }

  // The manifest's entry for a program file; null (with `why`) when unlisted.
  const mf::ManifestFile* Entry(const char* name, std::string* why) const;
  // The bytes a download received, against the entry.
  bool CheckServed(const char* name, uint64_t size, const mf::Hash& hash, std::string* why) const;
  // A file on disk (decompressed), against the entry.
  bool CheckFile(const char* name, const std::string& path, std::string* why) const;
  // One database item's bytes as served, with the version its list gave.
  bool CheckItem(uint32_t kind, int32_t key, int32_t version, const uint8_t* bytes, size_t length,
                 std::string* why) const;

  // The download of a program file: BeginDownload with the size the server
  // announced (the file must be listed with it), the served bytes as they
  // arrive, EndDownload before the file is completed (`received`, when
  // given, gets the SHA-256 of the bytes it checked). Without keys each is
  // true and checks nothing.
  bool BeginDownload(const char* name, uint64_t size, std::string* why);
  void AddDownloaded(const uint8_t* bytes, size_t length) {
    if (download_) download_->Add(bytes, length);
  }
  bool EndDownload(const char* name, uint64_t size, std::string* why, mf::Hash* received = nullptr);

  // The keys a manifest may be signed by now.
  std::vector<mf::PublicKey> TrustedKeys() const;

 private:
  std::vector<mf::PublicKey> builtIn_;
  mf::UpdateManifest manifest_;
  std::vector<uint8_t> bytes_;
  mf::Hash digest_{};   // of bytes_
  bool again_ = false;  // bytes_ are the manifest accepted last
  mf::PublicKey signer_{};
  bool accepted_ = false;
  std::unique_ptr<mf::Sha256Stream> download_;
};

// SHA-256 and size of a file; false when it cannot be read whole.
bool HashFileContents(const std::string& path, mf::Hash* hash, uint64_t* size);

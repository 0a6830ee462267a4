#include "loader/stages/update_verifier.h"

#include <cstdlib>
#include <memory>

#include "core/base/debug_log.h"
#include "loader/stages/program_file_record.h"
#include "os/file.h"
#include "setup/registry_key.h"

namespace {

// The serial last committed, as decimal text; Accept refuses any manifest below it.
constexpr char kSerialValue[] = "PublisherSerial";
// The SHA-256 of the accepted manifest's bytes: the copy in the loader
// directory must have it, and the same manifest served again is taken as it
// was, whichever key now signs the next ones.
constexpr char kManifestValue[] = "PublisherManifest";
// "KEY BASE": the key that signs from now on, and the fingerprint of the
// built-in keys it descends from (a build with other keys starts afresh).
constexpr char kRotatedKeyValue[] = "PublisherKey";
// The longest text read from the registry; a SHA-256 in hex takes 64 of these characters.
constexpr uint32_t kValueChars = 200;
// One MiB, which is why HashFileContents takes its buffer from the heap and not from the stack.
constexpr uint32_t kHashChunk = 1 << 20;

// The text is changed only when a value was read, so callers must go by the result.
bool ReadValue(const char* name, std::string* text) {
  RegistryKey key("Olvarin", "Morvane", "1.0", name, 0, "SOFTWARE\\");
  if (!key.OpenKey()) return false;
  char value[kValueChars + 1];
  bool read = key.ReadString(value, kValueChars) != 0;
  key.CloseKey();
  if (read) *text = value;
  return read;
}

// A value that is missing, empty or has characters left over, such as "12x", counts as 0, and no
// serial is older than that.
uint64_t AcceptedSerial() {
  std::string text;
  if (!ReadValue(kSerialValue, &text)) return 0;
  char* end = nullptr;
  unsigned long long serial = std::strtoull(text.c_str(), &end, 10);
  return end != text.c_str() && *end == '\0' ? serial : 0;
}

// Hashes the keys one after another and keeps 8 bytes, 16 hex digits. The order counts: the same
// keys listed differently give another fingerprint.
std::string Fingerprint(const std::vector<mf::PublicKey>& keys) {
  mf::Sha256Stream stream;
  for (const mf::PublicKey& key : keys) stream.Add(key.data(), key.size());
  mf::Hash hash = stream.Finish();
  return mf::HexOf(hash.data(), 8);
}

// The size is held against the limit before the buffer grows. An empty file is a success with no
// bytes.
bool ReadWholeFile(const std::string& path, size_t limit, std::vector<uint8_t>* bytes) {
  os::File file;
  if (!file.open(path.c_str(), os::File::Mode::kRead)) return false;
  int64_t size = file.size();
  if (size < 0 || static_cast<uint64_t>(size) > limit) return false;
  bytes->resize(static_cast<size_t>(size));
  return size == 0 || file.readExact(bytes->data(), static_cast<uint32_t>(size));
}

// Writes to a ".part" file and moves it over the target, so that a failed write leaves the old
// manifest in place. The inner block closes the file before the move, since Windows may refuse to
// rename an open one.
bool WriteWholeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::string partial = path + ".part";
  {
    os::File file;
    if (!file.open(partial.c_str(), os::File::Mode::kCreateAlways) ||
        !file.write(bytes.data(), static_cast<uint32_t>(bytes.size())) || !file.flush()) {
      os::deleteFile(partial.c_str());
      return false;
    }
  }
  if (!os::moveFileReplace(partial.c_str(), path.c_str())) {
    os::deleteFile(partial.c_str());
    return false;
  }
  // On POSIX systems the new name is part of the directory, which has to be synced apart from the
  // file's contents.
  os::syncDirectoryOf(path.c_str());
  return true;
}

std::string Hex(const mf::Hash& hash) { return mf::HexOf(hash.data(), hash.size()); }

// Whether the loader's record of installed files holds the file as it is now
// (size and time) with the digest the manifest lists: the daily run then
// does not read the whole game pair again. The record is only a cache of
// digests; the comparison is with the manifest.
bool RecordedAs(const char* name, const std::string& path, const mf::ManifestFile& entry) {
  // The record is looked for in the file's own directory. A false from this function is no
  // refusal: CheckFile then reads the file itself.
  size_t cut = path.find_last_of("\\/");
  if (cut == std::string::npos) return false;
  ProgramFileRecord record(path.substr(0, cut));
  if (!record.Load()) return false;
  const ProgramFileRecord::Entry* recorded = record.FindFile(name);
  int64_t size = 0, modified = 0;
  return recorded != nullptr && os::fileSizeAndTime(path.c_str(), &size, &modified) &&
         recorded->size == size && recorded->modified == modified &&
         static_cast<uint64_t>(size) == entry.fileSize && recorded->sha256 == Hex(entry.fileHash);
}

}  // namespace

// Reads in chunks, so the memory used does not grow with the file. The size is the count of bytes
// actually hashed. After a failed read it may hold a partial count while the hash is unset, so
// neither may be used then.
bool HashFileContents(const std::string& path, mf::Hash* hash, uint64_t* size) {
  os::File file;
  if (!file.open(path.c_str(), os::File::Mode::kRead)) return false;
  std::unique_ptr<uint8_t[]> chunk(new uint8_t[kHashChunk]);
  mf::Sha256Stream stream;
  *size = 0;
  for (;;) {
    uint32_t got = 0;
    if (!file.read(chunk.get(), kHashChunk, &got)) return false;
    // Reading nothing marks the end; an empty file gives size 0 and the digest of no data.
    if (got == 0) break;
    stream.Add(chunk.get(), got);
    *size += got;
  }
  *hash = stream.Finish();
  return true;
}

// A stored key replaces the built-in ones instead of joining them. It counts only when its base is
// the fingerprint of this build's keys and its hex parses; otherwise the built-in keys apply.
std::vector<mf::PublicKey> MVUpdateVerifier::TrustedKeys() const {
  std::string text;
  mf::PublicKey rotated;
  if (ReadValue(kRotatedKeyValue, &text)) {
    size_t blank = text.find(' ');
    if (blank != std::string::npos && text.substr(blank + 1) == Fingerprint(builtIn_) &&
        mf::ParsePublicKey("morvane-publisher-public " + text.substr(0, blank), &rotated)) {
      return {rotated};
    }
  }
  return builtIn_;
}

bool MVUpdateVerifier::Accept(const uint8_t* bytes, size_t length, uint64_t now, std::string* why) {
  accepted_ = false;
  mf::UpdateManifest manifest;
  size_t body = 0;
  mf::DecodeResult decoded = mf::DecodeManifest(bytes, length, &manifest, &body);
  if (decoded != mf::DecodeResult::kOk) {
    *why = std::string("the manifest is damaged: ") + mf::DecodeResultText(decoded);
    return false;
  }
  mf::Hash hash = mf::Sha256Of(bytes, length);
  std::string acceptedHash;
  bool again = ReadValue(kManifestValue, &acceptedHash) && acceptedHash == Hex(hash);
  if (!again && !mf::SignedByOneOf(manifest, bytes, body, TrustedKeys(), &signer_)) {
    *why = "the manifest is not signed by the publisher's key";
    return false;
  }
  uint64_t accepted = AcceptedSerial();
  if (manifest.serial < accepted) {
    *why = "the manifest's serial " + std::to_string(manifest.serial) +
           " is older than the accepted " + std::to_string(accepted);
    return false;
  }
  if (manifest.expires + kManifestClockSkewSeconds <= now) {
    *why = "the manifest expired (at " + std::to_string(manifest.expires) + ", now " +
           std::to_string(now) + ")";
    return false;
  }
  manifest_ = std::move(manifest);
  bytes_.assign(bytes, bytes + length);
  digest_ = hash;
  again_ = again;
  accepted_ = true;
  return true;
}

bool MVUpdateVerifier::Commit(const std::string& path, std::string* why) {
  // The manifest accepted last comes again on most runs: its copy is kept
  // when it holds these very bytes (reading it costs less than writing and
  // syncing it anew).
  std::vector<uint8_t> kept;
  bool same = again_ && ReadWholeFile(path, bytes_.size(), &kept) && kept == bytes_;
  if (!same && !WriteWholeFile(path, bytes_)) {
    *why = "the manifest could not be written to " + path;
    return false;
  }
  if (manifest_.hasNextKey) {
    std::string hex = mf::PublicKeyText(manifest_.nextKey);
    hex = hex.substr(hex.find(' ') + 1);
    hex.pop_back();  // the line end
    WriteProductString(kRotatedKeyValue, (hex + " " + Fingerprint(builtIn_)).c_str());
    DebugLog("The publisher's key changes to %s from this update on", hex.c_str());
  }
  if (!again_) WriteProductString(kManifestValue, Hex(digest_).c_str());
  if (manifest_.serial != AcceptedSerial()) {
    WriteProductString(kSerialValue, std::to_string(manifest_.serial).c_str());
  }
  return true;
}

bool MVUpdateVerifier::LoadAccepted(const std::string& path, std::string* why) {
  accepted_ = false;
  std::vector<uint8_t> bytes;
  if (!ReadWholeFile(path, mf::kMaxManifestBytes, &bytes)) {
    *why = "no accepted manifest at " + path;
    return false;
  }
  mf::UpdateManifest manifest;
  size_t body = 0;
  if (mf::DecodeManifest(bytes.data(), bytes.size(), &manifest, &body) != mf::DecodeResult::kOk) {
    *why = "the accepted manifest at " + path + " does not decode";
    return false;
  }
  // It was checked when it was accepted; its digest says it is that one.
  std::string acceptedHash;
  mf::Hash digest = mf::Sha256Of(bytes.data(), bytes.size());
  if (!ReadValue(kManifestValue, &acceptedHash) || acceptedHash != Hex(digest)) {
    *why = "the manifest at " + path + " is not the one last accepted";
    return false;
  }
  manifest_ = std::move(manifest);
  bytes_ = std::move(bytes);
  digest_ = digest;
  again_ = true;
  accepted_ = true;
  return true;
}

// The entry belongs to manifest_, so the pointer must not be kept past the next Accept or
// LoadAccepted.
const mf::ManifestFile* MVUpdateVerifier::Entry(const char* name, std::string* why) const {
  const mf::ManifestFile* entry = accepted_ ? manifest_.FindFile(name) : nullptr;
  if (entry == nullptr) *why = std::string("the manifest does not list ") + name;
  return entry;
}

// Compares the bytes as they were sent. The manifest lists a size and digest for these apart from
// those of the file on disk, which CheckFile uses.
bool MVUpdateVerifier::CheckServed(const char* name, uint64_t size, const mf::Hash& hash,
                                   std::string* why) const {
  const mf::ManifestFile* entry = Entry(name, why);
  if (entry == nullptr) return false;
  if (size != entry->servedSize || hash != entry->servedHash) {
    *why = std::string(name) + " as received (" + std::to_string(size) + " bytes, SHA-256 " +
           Hex(hash) + ") is not what the manifest lists (" + std::to_string(entry->servedSize) +
           " bytes, " + Hex(entry->servedHash) + ")";
    return false;
  }
  return true;
}

bool MVUpdateVerifier::CheckFile(const char* name, const std::string& path,
                                 std::string* why) const {
  const mf::ManifestFile* entry = Entry(name, why);
  if (entry == nullptr) return false;
  // A match in the record spares reading the file; anything else leads to the full hash below.
  if (RecordedAs(name, path, *entry)) return true;
  mf::Hash hash{};
  uint64_t size = 0;
  if (!HashFileContents(path, &hash, &size)) {
    *why = "cannot read " + path;
    return false;
  }
  if (size != entry->fileSize || hash != entry->fileHash) {
    *why = path + " (" + std::to_string(size) + " bytes, SHA-256 " + Hex(hash) +
           ") is not what the manifest lists (" + std::to_string(entry->fileSize) + " bytes, " +
           Hex(entry->fileHash) + ")";
    return false;
  }
  return true;
}

// The version must agree as well as the bytes: the right contents offered as version 4 are refused
// when the manifest lists version 3.
bool MVUpdateVerifier::CheckItem(uint32_t kind, int32_t key, int32_t version, const uint8_t* bytes,
                                 size_t length, std::string* why) const {
  const mf::ManifestItem* item = accepted_ ? manifest_.FindItem(kind, key) : nullptr;
  std::string what = "item kind " + std::to_string(kind) + " key " + std::to_string(key);
  if (item == nullptr) {
    *why = "the manifest does not list " + what;
    return false;
  }
  mf::Hash hash = mf::Sha256Of(bytes, length);
  if (item->version != version || item->hash != hash) {
    *why = what + " version " + std::to_string(version) + " SHA-256 " + Hex(hash) +
           " is not what the manifest lists (version " + std::to_string(item->version) + ", " +
           Hex(item->hash) + ")";
    return false;
  }
  return true;
}

bool MVUpdateVerifier::BeginDownload(const char* name, uint64_t size, std::string* why) {
  // Drops the stream of a download that never ended, so that its bytes cannot enter this digest,
  // and a refusal below leaves none for EndDownload.
  download_.reset();
  if (!Enabled()) return true;
  const mf::ManifestFile* entry = Entry(name, why);
  if (entry == nullptr) return false;
  // A wrong announced size is refused here, before any content has been hashed.
  if (size != entry->servedSize) {
    *why = std::string("the server announced ") + std::to_string(size) + " bytes for " + name +
           ", the manifest lists " + std::to_string(entry->servedSize);
    return false;
  }
  download_ = std::make_unique<mf::Sha256Stream>();
  return true;
}

bool MVUpdateVerifier::EndDownload(const char* name, uint64_t size, std::string* why,
                                   mf::Hash* received) {
  if (!Enabled()) return true;
  if (!download_) {
    *why = std::string("no digest was taken of ") + name;
    return false;
  }
  mf::Hash hash = download_->Finish();
  download_.reset();
  if (received) *received = hash;
  return CheckServed(name, size, hash, why);
}

/*
 * Signs a content directory with a manifest of what its server would send, and later checks such a
 * directory against its manifest. SignContent and VerifyContent both load the directory into a
 * ContentStore and let BuildManifest hash it, so the two results can be compared entry by entry.
 * Signing first makes the settings list the manifest and puts a file in its place, so that loading
 * the store finds it. The remaining public functions handle the publisher's key files and the
 * serial of an existing manifest.
 */
#include "tools/mvpublish/manifest_signing.h"

#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "content/content_store.h"

namespace fs = std::filesystem;

namespace mvpublish {
namespace {

constexpr size_t kChunk = 1 << 20;

bool ReadText(const std::string& path, std::string* text, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *error = "cannot read " + path;
    return false;
  }
  std::ostringstream all;
  all << in.rdbuf();
  *text = all.str();
  return true;
}

// Fails for a file above limit without allocating for it, and also when fewer bytes arrive than
// the size found at the start.
bool ReadBytes(const std::string& path, std::vector<uint8_t>* bytes, size_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  std::streamoff size = in.tellg();
  if (size < 0 || static_cast<uint64_t>(size) > limit) return false;
  in.seekg(0);
  bytes->resize(static_cast<size_t>(size));
  return static_cast<bool>(in.read(reinterpret_cast<char*>(bytes->data()), size));
}

// SHA-256 and size of a whole file, read in pieces.
bool HashFile(const std::string& path, mf::Hash* hash, uint64_t* size) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  mf::Sha256Stream stream;
  std::vector<char> chunk(kChunk);
  *size = 0;
  // The final read sets eof and still delivers its bytes, so they are added before the state is
  // tested. 2.5 MiB arrive as 1, 1 and 0.5 MiB; an empty file adds zero bytes once.
  while (in) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    std::streamsize got = in.gcount();
    stream.Add(reinterpret_cast<const uint8_t*>(chunk.data()), static_cast<size_t>(got));
    *size += static_cast<uint64_t>(got);
  }
  // The loop also ends on a read error; only reaching the end means the hash covers the whole
  // file.
  if (!in.eof()) return false;
  *hash = stream.Finish();
  return true;
}

// Writes a .partial file beside the target and renames it over the target, so a reader sees the
// old file or the complete new one. Using the same directory keeps the rename within one file
// system.
bool WriteFileAtomically(const fs::path& path, const std::string& bytes, bool ownerOnly,
                         std::string* error) {
  fs::path partial = path;
  partial += ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    if (ownerOnly) ::chmod(partial.c_str(), 0600);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) {
      *error = "cannot write " + partial.string();
      return false;
    }
  }
  std::error_code failed;
  fs::rename(partial, path, failed);
  if (failed) {
    *error = "cannot rename " + partial.string() + ": " + failed.message();
    return false;
  }
  return true;
}

// A four-digit year makes 20 characters, within the 32 of the buffer; 0 gives
// 1970-01-01T00:00:00Z.
std::string UtcText(uint64_t seconds) {
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm parts{};
  gmtime_r(&t, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// A settings file that lists its files must list the manifest too, or no
// server would offer it.
bool ListManifestInSettings(const std::string& directory, std::string* error) {
  mvserver::ServerSettings settings;
  std::string conf = (fs::path(directory) / "mvserver.conf").string();
  if (!mvserver::LoadServerSettings(conf, &settings, error)) return false;
  // With no file lines there is no list to complete, and adding one would leave the manifest as
  // its only entry.
  if (settings.files.empty()) return true;
  for (const mvserver::FileSetting& file : settings.files) {
    if (file.name == mf::kManifestFileName) return true;
  }
  std::ofstream out(conf, std::ios::app);
  out << "file " << mf::kManifestFileName << " 0\n";
  out.flush();
  if (!out) {
    *error = "cannot append to " + conf;
    return false;
  }
  return true;
}

// a is the manifest, b the content as rebuilt. Each file of b is looked up in a, and the counts
// are compared afterwards to catch surplus entries in a: with four listed and three served, every
// lookup can succeed and the count still fails. Serial and times are not compared.
bool SameEntries(const mf::UpdateManifest& a, const mf::UpdateManifest& b, std::string* what) {
  for (const mf::ManifestFile& file : b.files) {
    const mf::ManifestFile* listed = a.FindFile(file.name.c_str());
    if (listed == nullptr) {
      *what = "program file " + file.name + " is served but not listed";
      return false;
    }
    if (listed->servedHash != file.servedHash || listed->fileHash != file.fileHash ||
        listed->servedSize != file.servedSize || listed->fileSize != file.fileSize ||
        listed->flags != file.flags || listed->versionLS != file.versionLS ||
        listed->versionMS != file.versionMS) {
      *what = "program file " + file.name + " differs from its entry";
      return false;
    }
  }
  if (a.files.size() != b.files.size()) {
    *what = "the manifest lists program files that are not served";
    return false;
  }
  if (a.items.size() != b.items.size()) {
    *what = "the manifest lists " + std::to_string(a.items.size()) + " items, the database holds " +
            std::to_string(b.items.size());
    return false;
  }
  for (const mf::ManifestItem& y : b.items) {
    const mf::ManifestItem* x = a.FindItem(y.kind, y.key);
    if (x == nullptr || x->version != y.version || x->hash != y.hash) {
      *what = "item kind " + std::to_string(y.kind) + " key " + std::to_string(y.key) +
              " differs from its entry";
      return false;
    }
  }
  return true;
}

}  // namespace

bool ReadPrivateKeyFile(const std::string& path, mf::PrivateKey* key, std::string* error) {
  std::string text;
  if (!ReadText(path, &text, error)) return false;
  if (mf::ParsePrivateKey(text, key)) return true;
  *error = path + " is not a private publisher key";
  return false;
}

bool ReadPublicKeyFile(const std::string& path, mf::PublicKey* key, std::string* error) {
  std::string text;
  if (!ReadText(path, &text, error)) return false;
  if (mf::ParsePublicKey(text, key)) return true;
  *error = path + " is not a public publisher key";
  return false;
}

bool WriteKeyPair(const std::string& out, mf::PublicKey* publicKey, std::string* error) {
  mf::PrivateKey privateKey;
  if (!mf::GenerateKeyPair(&privateKey, publicKey)) {
    *error = "cannot generate a key pair";
    return false;
  }
  // symlink_status does not follow links, so a link whose target is gone also counts as existing
  // and is not replaced.
  if (fs::exists(fs::symlink_status(out))) {
    *error = out + " exists already";
    return false;
  }
  // The private key goes first; if it cannot be written, no public file is made.
  return WriteFileAtomically(out, mf::PrivateKeyText(privateKey), true, error) &&
         WriteFileAtomically(out + ".pub", mf::PublicKeyText(*publicKey), false, error);
}

// Appends the served files and items to out and leaves its serial, times and next key to the
// caller. On failure out may hold part of the entries.
bool BuildManifest(const mvserver::ContentStore& store, mf::UpdateManifest* out,
                   std::string* error) {
  for (const mvserver::ProgramFile& file : store.files()) {
    // The manifest cannot list its own hash, since its bytes are settled only after this list is
    // complete.
    if (file.name == mf::kManifestFileName) continue;
    mf::ManifestFile entry;
    entry.name = file.name;
    entry.versionLS = file.versionLS;
    entry.versionMS = file.versionMS;
    entry.flags = file.flags;
    entry.servedSize = file.size;
    uint64_t size = 0;
    // fileSize has 32 bits, so a file of 4 GiB or more is refused rather than cut by the cast
    // below.
    if (!HashFile(file.path, &entry.fileHash, &size) || size > 0xFFFFFFFFu) {
      *error = "cannot read program file " + file.path;
      return false;
    }
    entry.fileSize = static_cast<uint32_t>(size);
    // What the server sends: its own compressed copy, or the file as it is.
    entry.servedHash = file.compressed.empty()
                           ? entry.fileHash
                           : mf::Sha256Of(file.compressed.data(), file.compressed.size());
    out->files.push_back(std::move(entry));
  }
  for (uint32_t kind = 0; kind < mf::kItemKinds; ++kind) {
    for (const auto& [key, version] : store.ItemVersions(kind)) {
      std::string bytes;
      // An item that has a version but cannot be read fails the whole manifest instead of being
      // left out.
      if (store.GetItem(kind, key, &bytes) != 0) {
        *error = "cannot read item kind " + std::to_string(kind) + " key " + std::to_string(key);
        return false;
      }
      mf::ManifestItem item;
      item.kind = kind;
      item.key = key;
      item.version = version;
      item.hash = mf::Sha256Of(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
      out->items.push_back(item);
    }
  }
  return true;
}

// 0 stands for no manifest, one over the size limit or one that does not decode; SignContent then
// goes on to serial 1 unless given another.
uint64_t ManifestSerialIn(const std::string& directory) {
  std::vector<uint8_t> bytes;
  if (!ReadBytes((fs::path(directory) / "files" / mf::kManifestFileName).string(), &bytes,
                 mf::kMaxManifestBytes))
    return 0;
  mf::UpdateManifest manifest;
  size_t body = 0;
  if (mf::DecodeManifest(bytes.data(), bytes.size(), &manifest, &body) != mf::DecodeResult::kOk)
    return 0;
  return manifest.serial;
}

bool SignContent(const std::string& directory, const SignOptions& options, uint64_t* serial,
                 std::string* error) {
  // Must come before Load, so the store reads settings that already list the manifest.
  if (!ListManifestInSettings(directory, error)) return false;
  fs::path target = fs::path(directory) / "files" / mf::kManifestFileName;
  uint64_t previous = ManifestSerialIn(directory);
  // The store lists the manifest by name: something must be there to load.
  if (!fs::exists(target) && !WriteFileAtomically(target, "", false, error)) return false;
  mvserver::ContentStore store;
  if (!store.Load(directory, error)) return false;
  mf::UpdateManifest manifest;
  // An explicit serial wins; otherwise it rises by one, so after 7 comes 8.
  manifest.serial = options.serial != 0 ? options.serial : previous + 1;
  manifest.made = options.made != 0 ? options.made : static_cast<uint64_t>(std::time(nullptr));
  manifest.expires = manifest.made + options.validSeconds;
  manifest.hasNextKey = options.hasNextKey;
  manifest.nextKey = options.nextKey;
  if (!BuildManifest(store, &manifest, error)) return false;
  std::vector<uint8_t> bytes;
  if (!mf::SignManifest(manifest, {options.key}, &bytes)) {
    *error = "cannot sign the manifest";
    return false;
  }
  // Checked before the new bytes go to the target, so a manifest over the limit leaves the
  // previous one in place. ReadBytes would refuse such a file too.
  if (bytes.size() > mf::kMaxManifestBytes) {
    *error = "the manifest would have " + std::to_string(bytes.size()) +
             " bytes, more than a loader takes";
    return false;
  }
  *serial = manifest.serial;
  // serial is already set if this write fails, so callers must go by the return value.
  return WriteFileAtomically(target, std::string(bytes.begin(), bytes.end()), false, error);
}

// The checks on the manifest alone come first: size, decoding, signature and expiry. Only then is
// the content loaded and hashed, which reads every served file. summary is written only when all
// of them pass.
bool VerifyContent(const std::string& directory, const std::vector<mf::PublicKey>& keys,
                   uint64_t now, std::string* summary, std::string* error) {
  std::string path = (fs::path(directory) / "files" / mf::kManifestFileName).string();
  std::vector<uint8_t> bytes;
  if (!ReadBytes(path, &bytes, mf::kMaxManifestBytes)) {
    *error = "no readable manifest " + path;
    return false;
  }
  mf::UpdateManifest manifest;
  size_t body = 0;
  mf::DecodeResult decoded = mf::DecodeManifest(bytes.data(), bytes.size(), &manifest, &body);
  if (decoded != mf::DecodeResult::kOk) {
    *error = path + ": " + mf::DecodeResultText(decoded);
    return false;
  }
  mf::PublicKey signer;
  if (!mf::SignedByOneOf(manifest, bytes.data(), body, keys, &signer)) {
    *error = "the manifest is not signed by the key given";
    return false;
  }
  // The expiry second itself is too late: a manifest expiring at 1000 passes at 999 and fails at
  // 1000. now comes from the caller.
  if (manifest.expires <= now) {
    *error = "the manifest expired at " + UtcText(manifest.expires);
    return false;
  }
  mvserver::ContentStore store;
  if (!store.Load(directory, error)) return false;
  mf::UpdateManifest actual;
  if (!BuildManifest(store, &actual, error)) return false;
  std::string what;
  if (!SameEntries(manifest, actual, &what)) {
    *error = "the manifest does not match the content: " + what;
    return false;
  }
  *summary = "serial " + std::to_string(manifest.serial) + "\tmade " + UtcText(manifest.made) +
             "\texpires " + UtcText(manifest.expires) + "\tfiles " +
             std::to_string(manifest.files.size()) + "\titems " +
             std::to_string(manifest.items.size()) +
             (manifest.hasNextKey ? "\tnext key " + mf::HexOf(manifest.nextKey.data(), 32) : "");
  return true;
}

}  // namespace mvpublish

/*
 * Turns an UpdateManifest into little-endian bytes and back. EncodeManifestBody writes the header,
 * files and items, and AppendSignatures puts the signature trailer behind that body.
 * DecodeManifest reads the same fields in the same order through one Reader, which ReadFiles,
 * ReadItems and ReadSignatures share, each starting where the one before it stopped; the first
 * result other than kOk ends the decoding. A field added or moved on one side needs the same
 * change on the other.
 */
#include "net/update_manifest.h"

#include <algorithm>
#include <cstring>

#include "core/base/little_endian.h"
#include "os/text.h"

namespace mf {
namespace {

// Orders by kind, then by signed key, so (0, -4) comes before (0, 9) and both before (3, 5). The
// encoder's sort, the decoder's order check and FindItem's search all use it and must agree.
bool ItemBefore(const ManifestItem& a, const ManifestItem& b) {
  return a.kind != b.kind ? a.kind < b.kind : a.key < b.key;
}

// Take moves the buffer out, so it is the last call on a Writer.
class Writer {
 public:
  void U8(uint8_t v) { out_.push_back(v); }
  void U32(uint32_t v) {
    uint8_t b[4];
    PutInt32LE(b, v);
    out_.insert(out_.end(), b, b + 4);
  }
  // Low half first, as Reader::U64 expects.
  void U64(uint64_t v) {
    U32(static_cast<uint32_t>(v));
    U32(static_cast<uint32_t>(v >> 32));
  }
  void Bytes(const uint8_t* p, size_t n) { out_.insert(out_.end(), p, p + n); }
  std::vector<uint8_t> Take() { return std::move(out_); }

 private:
  std::vector<uint8_t> out_;
};

// Reads fields in order; after the first field that does not fit every read
// returns zeros and `failed` stays set.
class Reader {
 public:
  // Keeps only a pointer into the caller's bytes, which must outlive the Reader and what Take
  // returns.
  Reader(const uint8_t* p, size_t n) : p_(p), left_(n) {}
  bool failed() const { return failed_; }
  size_t left() const { return left_; }
  // `start` must be the pointer the Reader was built with.
  size_t used(const uint8_t* start) const { return static_cast<size_t>(p_ - start); }

  // Compares sizes before moving the pointer. The sticky flag matters when a smaller read follows:
  // with 3 bytes left U32 fails, and a U8 after it fails too instead of picking up a byte from the
  // wrong field.
  const uint8_t* Take(size_t n) {
    if (failed_ || n > left_) {
      failed_ = true;
      return nullptr;
    }
    const uint8_t* at = p_;
    p_ += n;
    left_ -= n;
    return at;
  }
  uint8_t U8() {
    const uint8_t* b = Take(1);
    return b ? b[0] : 0;
  }
  uint32_t U32() {
    const uint8_t* b = Take(4);
    return b ? GetInt32LE(b) : 0;
  }
  uint64_t U64() {
    // Read in its own statement because the operands of | may be evaluated in either order, which
    // could swap the halves.
    uint64_t low = U32();
    return low | static_cast<uint64_t>(U32()) << 32;
  }
  template <size_t N>
  void Array(std::array<uint8_t, N>* out) {
    const uint8_t* b = Take(N);
    // On failure the target keeps its old contents, so the caller has to look at failed().
    if (b) std::memcpy(out->data(), b, N);
  }

 private:
  const uint8_t* p_;
  size_t left_;
  bool failed_ = false;
};

DecodeResult ReadFiles(Reader* in, UpdateManifest* out) {
  uint32_t count = in->U32();
  if (in->failed()) return DecodeResult::kTruncated;
  // Tested before the size, so a count over the cap gives kBadFile even when the bytes are too few
  // as well.
  if (count > kMaxFiles) return DecodeResult::kBadFile;
  // Bounds the count by the bytes present before reserve allocates for it; the extra 1 is the
  // shortest name allowed. The 64-bit product keeps a large count from wrapping.
  if (static_cast<uint64_t>(count) * (kFileEntryFixedSize + 1) > in->left())
    return DecodeResult::kTruncated;
  out->files.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    ManifestFile file;
    uint8_t length = in->U8();
    const uint8_t* name = in->Take(length);
    // `name` is null after a failed read, so this check has to precede the assign.
    if (in->failed()) return DecodeResult::kTruncated;
    file.name.assign(reinterpret_cast<const char*>(name), length);
    // The name check runs before FindFile and refuses NUL bytes, so the C string compared there is
    // the whole name. FindFile sees the entries read so far, which is how a repeat is found.
    if (length > kMaxNameLength || !IsManifestFileName(file.name) ||
        out->FindFile(file.name.c_str()) != nullptr)
      return DecodeResult::kBadFile;
    file.versionLS = in->U32();
    file.versionMS = in->U32();
    file.flags = in->U32();
    file.servedSize = in->U32();
    file.fileSize = in->U32();
    in->Array(&file.servedHash);
    in->Array(&file.fileHash);
    // One check covers the seven reads above, since a failure in one of them sticks.
    if (in->failed()) return DecodeResult::kTruncated;
    out->files.push_back(std::move(file));
  }
  return DecodeResult::kOk;
}

DecodeResult ReadItems(Reader* in, UpdateManifest* out) {
  uint32_t count = in->U32();
  if (in->failed()) return DecodeResult::kTruncated;
  // Items have no fixed cap; the bytes left limit the count, and with it the reserve below.
  if (static_cast<uint64_t>(count) * kItemEntrySize > in->left()) return DecodeResult::kTruncated;
  out->items.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    ManifestItem item;
    item.kind = in->U32();
    item.key = static_cast<int32_t>(in->U32());
    item.version = static_cast<int32_t>(in->U32());
    in->Array(&item.hash);
    if (in->failed()) return DecodeResult::kTruncated;
    if (item.kind >= kItemKinds) return DecodeResult::kBadItem;
    // The strict comparison refuses equal neighbours too: a second (0, 9) after (0, 9) is
    // kBadItem. FindItem relies on this order.
    if (!out->items.empty() && !ItemBefore(out->items.back(), item)) return DecodeResult::kBadItem;
    out->items.push_back(item);
  }
  return DecodeResult::kOk;
}

DecodeResult ReadSignatures(Reader* in, UpdateManifest* out) {
  uint32_t count = in->U32();
  if (in->failed()) return DecodeResult::kTruncated;
  if (count == 0 || count > kMaxSignatures) return DecodeResult::kBadTrailer;
  for (uint32_t i = 0; i < count; ++i) {
    ManifestSignature signature;
    in->Array(&signature.key);
    in->Array(&signature.signature);
    if (in->failed()) return DecodeResult::kTruncated;
    out->signatures.push_back(signature);
  }
  // The last signature must end exactly at the end of the input.
  return in->left() == 0 ? DecodeResult::kOk : DecodeResult::kBadTrailer;
}

}  // namespace

// Scans in stored order. The pointer refers into `files` and is lost when that vector grows.
const ManifestFile* UpdateManifest::FindFile(const char* name) const {
  for (const ManifestFile& file : files) {
    if (os::compareTextNoCase(file.name.c_str(), name) == 0) return &file;
  }
  return nullptr;
}

// Binary search, so `items` must already be sorted as the decoder guarantees; a manifest filled by
// hand may not be.
const ManifestItem* UpdateManifest::FindItem(uint32_t kind, int32_t key) const {
  ManifestItem wanted;
  wanted.kind = kind;
  wanted.key = key;
  auto at = std::lower_bound(items.begin(), items.end(), wanted, ItemBefore);
  // lower_bound gives the first item not before the wanted one, which may be another item: with
  // (0, 9) and (3, 5) stored, a search for (1, 5) lands on (3, 5).
  if (at == items.end() || at->kind != kind || at->key != key) return nullptr;
  return &*at;
}

const char* DecodeResultText(DecodeResult result) {
  switch (result) {
    case DecodeResult::kOk:
      return "ok";
    case DecodeResult::kTooLarge:
      return "larger than any manifest may be";
    case DecodeResult::kTruncated:
      return "ends inside a field";
    case DecodeResult::kBadHeader:
      return "not a manifest of a known format";
    case DecodeResult::kBadFile:
      return "a program file entry is not valid";
    case DecodeResult::kBadItem:
      return "a database item entry is not valid or out of order";
    case DecodeResult::kBadTrailer:
      return "the signatures are missing, too many or followed by bytes";
  }
  return "unknown";
}

bool IsManifestFileName(const std::string& name) {
  if (name.empty() || name.size() > kMaxNameLength) return false;
  // Refuses "." and ".." but lets ".dll" through.
  if (name.find_first_not_of('.') == std::string::npos) return false;
  for (char c : name) {
    // Where char is signed, bytes from 0x80 up would be negative and count as control characters
    // without this cast.
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || c == '/' || c == '\\' || c == ':') return false;
  }
  return true;
}

// Takes the manifest by value, so sorting leaves the caller's items as they were. Names and kinds
// are not checked here; DecodeManifest refuses bad ones.
std::vector<uint8_t> EncodeManifestBody(UpdateManifest manifest) {
  std::sort(manifest.items.begin(), manifest.items.end(), ItemBefore);
  Writer w;
  w.Bytes(kMagic, sizeof kMagic);
  w.U32(kFormatVersion);
  w.U64(manifest.serial);
  w.U64(manifest.made);
  w.U64(manifest.expires);
  w.U32(manifest.hasNextKey ? kFlagNextKey : 0);
  // The key slot is written even without a next key, as zeros, so the fields behind it keep fixed
  // offsets and a leftover `nextKey` does not get into the body.
  PublicKey next{};
  if (manifest.hasNextKey) next = manifest.nextKey;
  w.Bytes(next.data(), next.size());
  w.U32(static_cast<uint32_t>(manifest.files.size()));
  for (const ManifestFile& file : manifest.files) {
    w.U8(static_cast<uint8_t>(file.name.size()));
    w.Bytes(reinterpret_cast<const uint8_t*>(file.name.data()), file.name.size());
    w.U32(file.versionLS);
    w.U32(file.versionMS);
    w.U32(file.flags);
    w.U32(file.servedSize);
    w.U32(file.fileSize);
    w.Bytes(file.servedHash.data(), kHashSize);
    w.Bytes(file.fileHash.data(), kHashSize);
  }
  w.U32(static_cast<uint32_t>(manifest.items.size()));
  for (const ManifestItem& item : manifest.items) {
    w.U32(item.kind);
    w.U32(static_cast<uint32_t>(item.key));
    w.U32(static_cast<uint32_t>(item.version));
    w.Bytes(item.hash.data(), kHashSize);
  }
  return w.Take();
}

// Copies the body unchanged, since the signatures were made over exactly those bytes.
std::vector<uint8_t> AppendSignatures(const std::vector<uint8_t>& body,
                                      const std::vector<ManifestSignature>& signatures) {
  Writer w;
  w.Bytes(body.data(), body.size());
  w.U32(static_cast<uint32_t>(signatures.size()));
  for (const ManifestSignature& s : signatures) {
    w.Bytes(s.key.data(), s.key.size());
    w.Bytes(s.signature.data(), s.signature.size());
  }
  return w.Take();
}

// `bodyLength` stays 0 until files and items have decoded. A fault in the trailer therefore leaves
// it set although the result is not kOk.
DecodeResult DecodeManifest(const uint8_t* bytes, size_t length, UpdateManifest* out,
                            size_t* bodyLength) {
  *out = UpdateManifest();
  *bodyLength = 0;
  if (length > kMaxManifestBytes) return DecodeResult::kTooLarge;
  Reader in(bytes, length);
  const uint8_t* magic = in.Take(sizeof kMagic);
  uint32_t version = in.U32();
  out->serial = in.U64();
  out->made = in.U64();
  out->expires = in.U64();
  uint32_t flags = in.U32();
  in.Array(&out->nextKey);
  // Must come before the memcmp, as `magic` is null when the input is too short. A short input is
  // thus kTruncated whatever its first bytes are.
  if (in.failed()) return DecodeResult::kTruncated;
  if (std::memcmp(magic, kMagic, sizeof kMagic) != 0 || version != kFormatVersion ||
      (flags & ~kFlagNextKey) != 0)
    return DecodeResult::kBadHeader;
  // `nextKey` was filled from the slot in either case, so readers must look at `hasNextKey` first.
  out->hasNextKey = (flags & kFlagNextKey) != 0;
  DecodeResult result = ReadFiles(&in, out);
  if (result == DecodeResult::kOk) result = ReadItems(&in, out);
  // The body length is taken after the last item and before the signature count, so it spans just
  // the signed bytes.
  if (result != DecodeResult::kOk) return result;
  *bodyLength = in.used(bytes);
  return ReadSignatures(&in, out);
}

}  // namespace mf

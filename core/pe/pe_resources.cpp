/*
 * Reads the resources of a PE32 file from a byte source. ReadHeaders takes in the headers,
 * FindResourceSection and LocateSection turn the resource directory address into a range of the
 * file, and ParseResourceTree builds the tree of tables within that range, which LookUpResource
 * then searches. ReadVersionResource runs these steps in that order, and FindFixedFileInfo finds
 * the fixed part in the block it returns. Sizes and offsets from the file are checked against the
 * file or the section before they size an allocation or a read.
 */
#include "core/pe/pe_resources.h"

#include <cstring>
#include <set>

#include "os/file.h"

namespace pe {

bool MemorySource::readAt(uint64_t offset, void* buffer, uint32_t n) {
  // The first test guarantees that the subtraction can't wrap, which a check of offset + n against
  // size_ would not.
  if (offset > size_ || n > size_ - offset) return false;
  if (n) std::memcpy(buffer, data_ + offset, n);
  return true;
}

FileSource::FileSource(os::File& file) : file_(file) {
  int64_t s = file.size();
  // A failed size query counts as an empty file, so a read of even one byte is refused.
  size_ = s < 0 ? 0 : static_cast<uint64_t>(s);
}

bool FileSource::readAt(uint64_t offset, void* buffer, uint32_t n) {
  if (offset > size_ || n > size_ - offset) return false;
  return file_.seek(offset) && file_.readExact(buffer, n);
}

// A directory is a pair of 32-bit words, address then size: for index 2 they lie at 96 + 16 = 112
// and at 116. The index is not checked here.
uint32_t Headers::directoryAddress(uint32_t index) const {
  return GetInt32LE(optional + kDataDirectoryOffset + 8 * index);
}
uint32_t Headers::directorySize(uint32_t index) const {
  return GetInt32LE(optional + kDataDirectoryOffset + 8 * index + 4);
}
void Headers::setDirectoryAddress(uint32_t index, uint32_t v) {
  PutInt32LE(optional + kDataDirectoryOffset + 8 * index, v);
}
void Headers::setDirectorySize(uint32_t index, uint32_t v) {
  PutInt32LE(optional + kDataDirectoryOffset + 8 * index + 4, v);
}

// A name that takes all eight bytes has no terminator, so the scan is bounded by the field size.
std::string sectionName(const SectionHeader& s) {
  size_t n = 0;
  while (n < kSectionNameSize && s[n] != 0) ++n;
  return std::string(reinterpret_cast<const char*>(s.data()), n);
}

// Tells a file that ends too early (kShortRead) from one that is complete so far but of another
// format (kNotPe32). On either result the headers may be partly filled and must not be used.
HeaderResult ReadHeaders(ByteSource& source, Headers* h) {
  if (!source.readAt(0, h->dos, kDosHeaderSize)) return HeaderResult::kShortRead;
  if (GetInt16LE(h->dos + kDosMagicOffset) != kDosMagic) return HeaderResult::kNotPe32;
  uint64_t at = h->lfanew();
  // The new header follows the DOS header; a rewrite copies the stub between.
  if (at < kDosHeaderSize) return HeaderResult::kNotPe32;
  uint8_t signature[4];
  if (!source.readAt(at, signature, 4)) return HeaderResult::kShortRead;
  if (GetInt32LE(signature) != kPeSignature) return HeaderResult::kNotPe32;
  if (!source.readAt(at + 4, h->fileHeader, kFileHeaderSize)) return HeaderResult::kShortRead;
  // The size must be exactly 224, because the optional header is read into a fixed block and the
  // section table is taken to start right after it.
  if (GetInt16LE(h->fileHeader + kSizeOfOptionalHeaderOffset) != kOptionalHeaderSize)
    return HeaderResult::kNotPe32;
  at += 4 + kFileHeaderSize;
  if (!source.readAt(at, h->optional, kOptionalHeaderSize)) return HeaderResult::kShortRead;
  // The directory count must be at least 3 for the resource directory at index 2 to exist.
  if (GetInt16LE(h->optional + kMagicOffset) != kPe32Magic ||
      h->optional32(kNumberOfRvaAndSizesOffset) <= kResourceDirectoryIndex)
    return HeaderResult::kNotPe32;
  at += kOptionalHeaderSize;
  uint32_t count = h->numberOfSections();
  // The table must be in the file before anything is allocated for it.
  if (at + static_cast<uint64_t>(count) * kSectionHeaderSize > source.size())
    return HeaderResult::kShortRead;
  h->sections.assign(count, SectionHeader{});
  for (uint32_t i = 0; i < count; ++i, at += kSectionHeaderSize)
    if (!source.readAt(at, h->sections[i].data(), kSectionHeaderSize))
      return HeaderResult::kShortRead;
  return HeaderResult::kOk;
}

// Returns the index of the first section whose raw data covers the resource directory's address,
// or -1, which LocateSection refuses. The raw size is used, not the virtual size, because the
// tables have to be present in the file. For a section at 0x4000 with 0x600 raw bytes, addresses
// 0x4000 to 0x45FF match.
int FindResourceSection(const Headers& h) {
  uint32_t rva = h.directoryAddress(kResourceDirectoryIndex);
  for (size_t i = 0; i < h.sections.size(); ++i) {
    uint64_t va = sectionField(h.sections[i], kVirtualAddressOffset);
    uint64_t raw = sectionField(h.sections[i], kSizeOfRawDataOffset);
    // The operands are 64-bit, so va + raw can't wrap past 32 bits.
    if (va <= rva && rva < va + raw) return static_cast<int>(i);
  }
  return -1;
}

// On false the extent may already be filled in, when the section exists but runs past the end of
// the file.
bool LocateSection(const Headers& h, int index, uint64_t fileSize, SectionExtent* out) {
  if (index < 0 || static_cast<size_t>(index) >= h.sections.size()) return false;
  const SectionHeader& s = h.sections[index];
  out->virtualAddress = sectionField(s, kVirtualAddressOffset);
  out->pointerToRawData = sectionField(s, kPointerToRawDataOffset);
  out->rawSize = sectionField(s, kSizeOfRawDataOffset);
  return static_cast<uint64_t>(out->pointerToRawData) + out->rawSize <= fileSize;
}

// Names are compared exactly here, case included, unlike in LookUpResource. A key with neither an
// id nor a name matches nothing.
bool ResourceEntry::matches(const ResourceKey& key) const {
  if (key.isId()) return !isNamed() && id() == key.id();
  return key.name() != nullptr && isNamed() && name == key.name();
}

// Searches depth first, testing an entry before its subtable, and returns the first match at
// whatever level it lies. A number used both as a type and as a resource id therefore yields the
// one met first.
ResourceEntry* ResourceNode::FindEntry(const ResourceKey& key) {
  for (ResourceEntry& e : entries) {
    if (e.matches(key)) return &e;
    if (e.subdirectory)
      if (ResourceEntry* found = e.subdirectory->FindEntry(key)) return found;
  }
  return nullptr;
}

namespace {

// Serves one tree only: the visited offsets and the byte totals accumulate over the whole parse.
// Offsets are relative to the start of the section.
class TreeParser {
 public:
  TreeParser(ByteSource& source, const SectionExtent& section) : src_(source), sec_(section) {}

  // Reads the table at offset, then resolves its entries, which recurses through resolve. On false
  // the node may be partly filled, and ParseResourceTree drops the whole tree.
  bool parse(ResourceNode* node, uint32_t offset, uint32_t depth) {
    // An offset already visited is refused, which stops cycles as well as two entries sharing one
    // table.
    if (!fits(offset, kDirectoryTableSize) || !visited_.insert(offset).second) return false;
    uint8_t table[kDirectoryTableSize];
    if (!read(offset, table, sizeof table)) return false;
    node->fileOffset = sec_.pointerToRawData + offset;
    node->characteristics = GetInt32LE(table + kCharacteristicsTableOffset);
    node->timeDateStamp = GetInt32LE(table + kTimeDateStampOffset);
    node->majorVersion = GetInt16LE(table + kMajorVersionOffset);
    node->minorVersion = GetInt16LE(table + kMinorVersionOffset);
    node->numberOfNamedEntries = GetInt16LE(table + kNumberOfNamedEntriesOffset);
    node->numberOfIdEntries = GetInt16LE(table + kNumberOfIdEntriesOffset);
    uint32_t count = node->numberOfNamedEntries + node->numberOfIdEntries;
    // Two 16-bit counts give at most 131070 entries, or 1048560 bytes of them, so the 32-bit sizes
    // below can't overflow.
    uint64_t tableBytes = kDirectoryTableSize + static_cast<uint64_t>(count) * kDirectoryEntrySize;
    // Tables of a sound tree never overlap, so together they fit in the section;
    // this also bounds the work a crafted tree of overlapping tables could cause.
    directoryBytes_ += tableBytes;
    // Checked before the buffer and the entries are allocated, so the section's size bounds both.
    if (directoryBytes_ > sec_.rawSize || !fits(offset, tableBytes)) return false;
    std::vector<uint8_t> raw(count * kDirectoryEntrySize);
    if (count && !read(offset + kDirectoryTableSize, raw.data(), static_cast<uint32_t>(raw.size())))
      return false;
    node->entries.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
      ResourceEntry& e = node->entries[i];
      e.owner = node;
      e.nameWord = GetInt32LE(&raw[i * kDirectoryEntrySize]);
      e.offsetToDataWord = GetInt32LE(&raw[i * kDirectoryEntrySize + 4]);
    }
    for (ResourceEntry& e : node->entries)
      if (!resolve(e, depth)) return false;
    return true;
  }

 private:
  // Turns the raw words of an entry into a name, if it has one, and either a subtable or a data
  // entry, chosen by the high bit of the offset word.
  bool resolve(ResourceEntry& e, uint32_t depth) {
    if (e.isNamed() && !readName(e)) return false;
    uint32_t target = e.offsetToDataWord & ~kHighBit;
    if (e.offsetToDataWord & kHighBit) {
      // The root has depth 1, so an entry of a table at depth 3 must lead to data.
      if (depth >= kMaxTableDepth) return false;
      e.subdirectory = std::make_unique<ResourceNode>();
      return parse(e.subdirectory.get(), target, depth + 1);
    }
    uint8_t d[kDataEntrySize];
    if (!fits(target, kDataEntrySize) || !read(target, d, sizeof d)) return false;
    auto data = std::make_unique<ResourceDataEntry>();
    data->offsetToData = GetInt32LE(d);
    data->size = GetInt32LE(d + 4);
    data->codePage = GetInt32LE(d + 8);
    data->reserved = GetInt32LE(d + 12);
    // Unlike the table and name offsets, this one is an address in the loaded image. With a
    // section at 0x4000, 0x40A0 becomes offset 0xA0; an address below the section is refused
    // first, as the subtraction would wrap.
    if (data->offsetToData < sec_.virtualAddress ||
        !fits(data->offsetToData - sec_.virtualAddress, data->size))
      return false;
    e.dataEntry = std::move(data);
    return true;
  }

  // A name is stored as a 16-bit count of units followed by the units, without a terminator.
  bool readName(ResourceEntry& e) {
    uint32_t at = e.nameWord & ~kHighBit;
    uint8_t len[2];
    if (!fits(at, 2) || !read(at, len, 2)) return false;
    uint16_t n = GetInt16LE(len);
    // Several entries may point to one name, so the total may exceed the section's size; the cap
    // limits the memory and work this can cost. A name of 5 units adds 2 + 10 = 12.
    nameBytes_ += 2 + 2u * n;
    if (nameBytes_ > 4ull * sec_.rawSize || !fits(at + 2ull, 2ull * n)) return false;
    std::vector<uint8_t> units(2u * n);
    if (n && !read(at + 2, units.data(), 2u * n)) return false;
    e.nameLength = n;
    e.name.resize(n);
    // Keeps the low byte of a unit only, so 0x0141 is stored as 0x41 and distinct names can become
    // equal.
    for (uint16_t i = 0; i < n; ++i) e.name[i] = static_cast<char>(units[2u * i]);
    return true;
  }

  // The range must lie inside the section's raw data; the order of the tests keeps the subtraction
  // from wrapping.
  bool fits(uint64_t offset, uint64_t n) const {
    return offset <= sec_.rawSize && n <= sec_.rawSize - offset;
  }
  bool read(uint64_t offset, void* buffer, uint32_t n) {
    return src_.readAt(sec_.pointerToRawData + offset, buffer, n);
  }

  ByteSource& src_;
  SectionExtent sec_;
  std::set<uint32_t> visited_;
  uint64_t directoryBytes_ = 0;
  uint64_t nameBytes_ = 0;
};

// Folds the ASCII letters only, so the result doesn't depend on the locale.
bool equalsIgnoreCase(const std::string& a, const char* b) {
  size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x -= 32;
    if (y >= 'a' && y <= 'z') y -= 32;
    if (x != y) return false;
  }
  return true;
}

// "#123" stands for the id 123, as with the system's resource functions.
ResourceKey normalise(const ResourceKey& key) {
  if (key.isId() || !key.name() || key.name()[0] != '#') return key;
  uint32_t v = 0;
  const char* p = key.name() + 1;
  if (!*p) return key;
  for (; *p; ++p) {
    // Testing v before the multiplication keeps it at or below 65535 * 10 + 9 = 655359, so a long
    // row of digits can't overflow.
    if (*p < '0' || *p > '9' || v > 0xFFFF) return key;
    v = v * 10 + static_cast<uint32_t>(*p - '0');
  }
  // A number above 65535 is no id: "#65536" stays a name.
  return v > 0xFFFF ? key : ResourceKey(static_cast<int>(v));
}

// A null key selects the first entry of the table, and a null node, as under an entry that holds
// data, gives null.
const ResourceEntry* lookUpIn(const ResourceNode* node, const ResourceKey& key) {
  if (!node) return nullptr;
  if (key.isNull()) return node->entries.empty() ? nullptr : &node->entries[0];
  ResourceKey k = normalise(key);
  for (const ResourceEntry& e : node->entries) {
    if (k.isId() ? (!e.isNamed() && e.id() == k.id())
                 : (e.isNamed() && equalsIgnoreCase(e.name, k.name())))
      return &e;
  }
  return nullptr;
}

}  // namespace

// Returns null unless the whole tree parses; one bad entry rejects all of it.
std::unique_ptr<ResourceNode> ParseResourceTree(ByteSource& source, const SectionExtent& section) {
  if (static_cast<uint64_t>(section.pointerToRawData) + section.rawSize > source.size())
    return nullptr;
  auto root = std::make_unique<ResourceNode>();
  TreeParser parser(source, section);
  if (!parser.parse(root.get(), 0, 1)) return nullptr;
  return root;
}

// Descends by type, then name, then takes the first language. The type is required, while a null
// name selects the first resource of that type. The result points into the tree and is valid only
// as long as root is.
const ResourceDataEntry* LookUpResource(const ResourceNode& root, const ResourceKey& name,
                                        const ResourceKey& type) {
  if (type.isNull()) return nullptr;
  const ResourceEntry* t = lookUpIn(&root, type);
  if (!t) return nullptr;
  const ResourceEntry* n = lookUpIn(t->subdirectory.get(), name);
  if (!n) return nullptr;
  // The data may hang directly under the name, with no language table.
  if (n->dataEntry) return n->dataEntry.get();
  const ResourceEntry* lang = lookUpIn(n->subdirectory.get(), ResourceKey());
  return lang ? lang->dataEntry.get() : nullptr;
}

// Takes the first version resource in its first language. On a failed final read the block has
// already been resized, so its content counts only when the result is true.
bool ReadVersionResource(ByteSource& source, std::vector<uint8_t>* block) {
  Headers h;
  if (ReadHeaders(source, &h) != HeaderResult::kOk) return false;
  SectionExtent sec;
  if (!LocateSection(h, FindResourceSection(h), source.size(), &sec)) return false;
  auto root = ParseResourceTree(source, sec);
  if (!root) return false;
  const ResourceDataEntry* d = LookUpResource(*root, ResourceKey(), ResourceKey(kRtVersion));
  if (!d) return false;
  block->resize(d->size);  // the parse checked that the data lies in the file
  return d->size == 0 || source.readAt(DataFileOffset(sec, *d), block->data(), d->size);
}

// Checks the head of a version block and gives the offset of its fixed part; offset is written on
// success only.
bool FindFixedFileInfo(const uint8_t* block, size_t size, size_t* offset) {
  static const char kKey[] = "VS_VERSION_INFO";
  constexpr size_t kKeyAt = 6;
  constexpr size_t kKeyBytes = sizeof kKey * 2;                       // with the terminator
  // The key follows three 16-bit words and takes 16 * 2 = 32 bytes, so it ends at 38, which rounds
  // up to 40. A block therefore needs at least 40 + 52 = 92 bytes.
  constexpr size_t kValueAt = (kKeyAt + kKeyBytes + 3) & ~size_t{3};  // 32-bit aligned
  if (size < kValueAt + kFixedFileInfoSize) return false;
  size_t length = GetInt16LE(block);
  // The length the block states for itself must cover the fixed part and stay within the bytes
  // supplied.
  if (length < kValueAt + kFixedFileInfoSize || length > size) return false;
  if (GetInt16LE(block + 2) < kFixedFileInfoSize) return false;
  // The terminator is compared too, so a longer key with the same beginning is refused.
  for (size_t i = 0; i < sizeof kKey; ++i)
    if (GetInt16LE(block + kKeyAt + 2 * i) != static_cast<uint8_t>(kKey[i])) return false;
  if (GetInt32LE(block + kValueAt) != kFixedFileInfoSignature) return false;
  *offset = kValueAt;
  return true;
}

}  // namespace pe

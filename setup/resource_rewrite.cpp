// Removing resources and writing the program file with a rebuilt, smaller
// resource section. Only removal is supported: everything kept stays in its
// source order (tables, entries, names and data blobs).
#include <algorithm>
#include <filesystem>
#include <new>

#include "os/error.h"
#include "setup/resource_editor.h"

namespace {

// The section with raw data that starts at `position`, else the one that
// starts first after it; sections.size() when neither exists.
size_t NextSectionAt(const std::vector<pe::SectionHeader>& sections, uint64_t position) {
  // The strict comparison lets the earlier header win a tie. With raw data at 0x400 and 0x1000,
  // position 0x600 gives the second section.
  size_t best = sections.size();
  for (size_t i = 0; i < sections.size(); ++i) {
    if (pe::sectionField(sections[i], pe::kSizeOfRawDataOffset) == 0) continue;
    uint64_t start = pe::sectionField(sections[i], pe::kPointerToRawDataOffset);
    if (start < position) continue;
    if (best == sections.size() ||
        start < pe::sectionField(sections[best], pe::kPointerToRawDataOffset))
      best = i;
  }
  return best;
}

using DataList = std::vector<ResourceDataEntry>;

constexpr uint32_t kCopyChunk = 64 * 1024;
constexpr uint32_t kPaddingPiece = 1000000;

bool counted(const ResourceEntry& e, bool all) { return all || !e.removed; }

// Adds up tables, entries, data entries and names, but no blobs. A table with one named entry of
// three characters that leads to data takes 16 + 8 + 8 + 16 = 48 bytes. With all false the sum has
// to equal Layout's end(), so the two must change together.
uint64_t DirectorySize(const ResourceNode& node, bool all) {
  uint64_t size = pe::kDirectoryTableSize;
  for (const ResourceEntry& e : node.entries) {
    if (!counted(e, all)) continue;
    size += pe::kDirectoryEntrySize;
    if (e.isNamed()) size += 2 + 2ull * e.nameLength;
    if (e.dataEntry) size += pe::kDataEntrySize;
    if (e.subdirectory) size += DirectorySize(*e.subdirectory, all);
  }
  return size;
}

// Each blob counts 16 bytes of slack for the alignment gaps between blobs.
uint64_t DataSize(const ResourceNode& node, bool all) {
  uint64_t size = 0;
  for (const ResourceEntry& e : node.entries) {
    if (!counted(e, all)) continue;
    // The 64-bit 16 keeps a large size from wrapping. A shared blob counts once per entry, so two
    // entries on one 100-byte blob give 232.
    if (e.dataEntry) size += e.dataEntry->size + 16ull;
    if (e.subdirectory) size += DataSize(*e.subdirectory, all);
  }
  return size;
}

uint32_t keptCount(const ResourceNode& node) {
  return static_cast<uint32_t>(std::count_if(node.entries.begin(), node.entries.end(),
                                             [](const ResourceEntry& e) { return !e.removed; }));
}

// Sorted by OffsetToData; a record equal to one already present is not added.
void addRecord(DataList& list, const ResourceDataEntry& d) {
  if (std::find(list.begin(), list.end(), d) != list.end()) return;
  auto at = std::upper_bound(list.begin(), list.end(), d,
                             [](const ResourceDataEntry& a, const ResourceDataEntry& b) {
                               return a.offsetToData < b.offsetToData;
                             });
  list.insert(at, d);
}

void collectKept(const ResourceNode& node, DataList& list) {
  if (node.allRemoved) return;
  for (const ResourceEntry& e : node.entries) {
    if (e.removed) continue;
    if (e.dataEntry) addRecord(list, *e.dataEntry);
    if (e.subdirectory) collectKept(*e.subdirectory, list);
  }
}

// Removing an entry marks that entry and not those beneath it, so below carries the removal down
// the tree.
void collectRemoved(const ResourceNode& node, DataList& list, bool below) {
  for (const ResourceEntry& e : node.entries) {
    bool gone = below || e.removed;
    if (gone && e.dataEntry) addRecord(list, *e.dataEntry);
    if (e.subdirectory) collectRemoved(*e.subdirectory, list, gone);
  }
}

// All three are sorted by source offset. A blob used by a kept and a removed entry is in both
// lists but once in merged, which needs the removed blobs too because gaps are measured between
// source neighbours.
struct DataLists {
  DataList kept, removed, merged;
};

DataLists buildLists(const ResourceNode& root) {
  DataLists l;
  collectKept(root, l.kept);
  collectRemoved(root, l.removed, false);
  l.merged = l.kept;
  for (const ResourceDataEntry& d : l.removed) addRecord(l.merged, d);
  return l;
}

bool contains(const DataList& list, const ResourceDataEntry& d) {
  return std::find(list.begin(), list.end(), d) != list.end();
}

// Offset of the first blob in the source section minus the kept directory:
// the rebuilt directory block keeps the source's length.
int64_t blockSlack(const DataLists& l, const pe::SectionExtent& s, uint64_t keptDirectory) {
  if (l.merged.empty()) return 0;
  // A first blob 0x300 bytes into the section and a kept directory of 0x1C0 bytes give a slack of
  // 0x140. A directory longer than that distance gives a negative result, which
  // WriteResourceSection refuses.
  return static_cast<int64_t>(l.merged.front().offsetToData - s.virtualAddress) -
         static_cast<int64_t>(keptDirectory);
}

// Works for an alignment that is not a power of two as well, and 0 means no rounding. For example,
// 0x1234 at 0x200 gives 0x1400.
uint64_t roundUp(uint64_t x, uint32_t alignment) {
  if (alignment == 0) return x;
  return (x + alignment - 1) / alignment * alignment;
}

// The bytes a merged record's blob is followed by in the source up to the next
// blob: its alignment gap (none for the last, none when blobs overlap).
uint64_t gapAfter(const DataList& merged, size_t i) {
  if (i + 1 >= merged.size()) return 0;
  int64_t gap =
      static_cast<int64_t>(merged[i + 1].offsetToData) - merged[i].offsetToData - merged[i].size;
  return gap > 0 ? static_cast<uint64_t>(gap) : 0;
}

// Assigns every kept table, data entry and name its offset in the block.
class Layout {
 public:
  // Fixes the block's order: root table, the two table levels below it, data entries, then names.
  // The two passes match the type, name and language levels of a PE resource tree. A deeper table
  // would get no offset, and end() would then differ from DirectorySize, which
  // WriteResourceSection rejects.
  explicit Layout(ResourceNode& root) {
    root.tableOffset = 0;
    offset_ = pe::kDirectoryTableSize + pe::kDirectoryEntrySize * keptCount(root);
    std::vector<ResourceNode*> second = placeTablesBelow({&root});
    placeTablesBelow(second);
    placeDataEntries(root);
    placeNames(root);
  }
  uint64_t end() const { return offset_; }

 private:
  std::vector<ResourceNode*> placeTablesBelow(const std::vector<ResourceNode*>& level) {
    std::vector<ResourceNode*> next;
    for (ResourceNode* node : level)
      for (ResourceEntry& e : node->entries) {
        if (e.removed || !e.subdirectory) continue;
        e.subdirectory->tableOffset = static_cast<uint32_t>(offset_);
        offset_ += pe::kDirectoryTableSize + pe::kDirectoryEntrySize * keptCount(*e.subdirectory);
        next.push_back(e.subdirectory.get());
      }
    return next;
  }
  void placeDataEntries(ResourceNode& node) {
    for (ResourceEntry& e : node.entries)
      if (!e.removed && e.dataEntry) {
        e.newDataEntryOffset = static_cast<uint32_t>(offset_);
        offset_ += pe::kDataEntrySize;
      }
    for (ResourceEntry& e : node.entries)
      if (!e.removed && e.subdirectory) placeDataEntries(*e.subdirectory);
  }
  void placeNames(ResourceNode& node) {
    for (ResourceEntry& e : node.entries) {
      if (e.removed) continue;
      if (e.isNamed()) {
        e.newNameOffset = static_cast<uint32_t>(offset_);
        offset_ += 2 + 2ull * e.nameLength;
      }
      if (e.subdirectory) placeNames(*e.subdirectory);
    }
  }
  uint64_t offset_ = 0;
};

void writeTables(const ResourceNode& node, std::vector<uint8_t>& block) {
  uint8_t* t = &block[node.tableOffset];
  uint16_t named = 0, ids = 0;
  for (const ResourceEntry& e : node.entries)
    if (!e.removed) ++(e.isNamed() ? named : ids);
  PutInt32LE(t + pe::kCharacteristicsTableOffset, node.characteristics);
  PutInt32LE(t + pe::kTimeDateStampOffset, node.timeDateStamp);
  PutInt16LE(t + pe::kMajorVersionOffset, node.majorVersion);
  PutInt16LE(t + pe::kMinorVersionOffset, node.minorVersion);
  PutInt16LE(t + pe::kNumberOfNamedEntriesOffset, named);
  PutInt16LE(t + pe::kNumberOfIdEntriesOffset, ids);
  uint8_t* p = t + pe::kDirectoryTableSize;
  for (const ResourceEntry& e : node.entries) {
    if (e.removed) continue;
    // The high bit marks the first word as the offset of a name rather than an ID, and the second
    // as the offset of a subtable rather than a data entry. A subtable at 0x40 is written as
    // 0x80000040.
    PutInt32LE(p, e.isNamed() ? (pe::kHighBit | e.newNameOffset) : e.nameWord);
    PutInt32LE(p + 4, e.subdirectory ? (pe::kHighBit | e.subdirectory->tableOffset)
                                     : e.newDataEntryOffset);
    p += pe::kDirectoryEntrySize;
  }
  for (const ResourceEntry& e : node.entries)
    if (!e.removed && e.subdirectory) writeTables(*e.subdirectory, block);
}

// newRva runs parallel to merged. The search finds each kept record because merged contains all of
// kept, and entries that share a record get the same new address. Size, code page and the reserved
// word are copied unchanged.
void writeDataEntries(const ResourceNode& node, std::vector<uint8_t>& block, const DataList& merged,
                      const std::vector<uint64_t>& newRva) {
  for (const ResourceEntry& e : node.entries) {
    if (e.removed) continue;
    if (e.dataEntry) {
      size_t i = std::find(merged.begin(), merged.end(), *e.dataEntry) - merged.begin();
      uint8_t* d = &block[e.newDataEntryOffset];
      PutInt32LE(d, static_cast<uint32_t>(newRva[i]));
      PutInt32LE(d + 4, e.dataEntry->size);
      PutInt32LE(d + 8, e.dataEntry->codePage);
      PutInt32LE(d + 12, e.dataEntry->reserved);
    }
    if (e.subdirectory) writeDataEntries(*e.subdirectory, block, merged, newRva);
  }
}

void writeNames(const ResourceNode& node, std::vector<uint8_t>& block) {
  for (const ResourceEntry& e : node.entries) {
    if (e.removed) continue;
    if (e.isNamed()) {
      uint8_t* p = &block[e.newNameOffset];
      PutInt16LE(p, e.nameLength);
      // Each name byte becomes one 16-bit unit with a zero high byte, so 0xE9 is written as 0x00E9
      // and not sign-extended. The length in front replaces a terminator.
      for (uint16_t i = 0; i < e.nameLength; ++i)
        PutInt16LE(p + 2 + 2 * i, static_cast<uint8_t>(e.name[i]));
    }
    if (e.subdirectory) writeNames(*e.subdirectory, block);
  }
}

// An empty table also counts as fully removed, since all_of is true for an empty range.
bool allEntriesRemoved(const ResourceNode& node) {
  return std::all_of(node.entries.begin(), node.entries.end(),
                     [](const ResourceEntry& e) { return e.removed != 0; });
}

}  // namespace

int ResourceEditor::PrepareResourceUpdate() { return root_ ? 1 : BeginResourceUpdate(); }

int ResourceEditor::RemoveResource(const ResourceKey& name) {
  if (!root_) {
    setError(1, "BeginResourceUpdate has not been called.");
    return 0;
  }
  ResourceEntry* e = root_->FindEntry(name);
  if (!e) {
    setError(1, "Could not find specified resource.");
    return 0;
  }
  e->removed = 1;
  // The marks climb from entry to table to type to root, and each test reads what the previous one
  // set. Removing the only name of one type, with another type left, marks that type and leaves
  // the root unmarked.
  if (allEntriesRemoved(*e->owner)) e->owner->allRemoved = 1;
  // Removing every name of a type removes the type as well.
  for (ResourceEntry& type : root_->entries)
    if (type.subdirectory && type.subdirectory->allRemoved) type.removed = 1;
  if (allEntriesRemoved(*root_)) root_->allRemoved = 1;
  return 1;
}

uint32_t ResourceEditor::ComputeShrink(uint32_t fileAlignment) {
  if (!root_) return 0;
  uint64_t full = DirectorySize(*root_, true) + DataSize(*root_, true);
  if (root_->allRemoved) return static_cast<uint32_t>(full);
  uint64_t keptDirectory = DirectorySize(*root_, false);
  uint64_t kept = keptDirectory + DataSize(*root_, false);
  DataLists lists = buildLists(*root_);
  int64_t keptWithSlack = static_cast<int64_t>(kept) + blockSlack(lists, extent_, keptDirectory);
  // With file alignment 0x200, a full size of 0x2A10 rounds to 0x2C00 and a kept size of 0x1230 to
  // 0x1400, so the shrink is 0x1800. If another section follows and the section alignment is
  // 0x1000, EndResourceUpdate drops this shrink because it is not a multiple.
  uint64_t a = roundUp(full, fileAlignment);
  uint64_t b = roundUp(keptWithSlack > 0 ? static_cast<uint64_t>(keptWithSlack) : 0, fileAlignment);
  // A rebuilt section is never larger than its source; no shrink then.
  return a > b ? static_cast<uint32_t>(a - b) : 0;
}

// Returns the bytes written, or 0 on failure with root.step left at the stage reached for the
// caller's message. The directory block is built in memory first, because its tables refer to
// items placed after them; then block and blobs go out in sequence.
uint32_t ResourceEditor::WriteResourceSection(os::File& output, uint32_t fileAlignment) {
  if (!root_) return 0;
  ResourceNode& root = *root_;
  root.step = 0;
  // With nothing kept there is no section to build, and the caller takes this 0 as a failure at
  // step 0.
  if (root.allRemoved) return 0;

  root.step = 1;
  DataLists lists = buildLists(root);
  uint64_t keptDirectory = DirectorySize(root, false);
  int64_t slack = blockSlack(lists, extent_, keptDirectory);
  // The kept directory must fit in front of the first blob, as it does in any
  // section whose tables and names are not shared.
  if (slack < 0) return 0;
  uint64_t blockSize = keptDirectory + static_cast<uint64_t>(slack);
  if (blockSize > extent_.rawSize) return 0;
  std::vector<uint8_t> block;
  try {
    block.assign(blockSize, 0);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  Layout layout(root);
  // The block has at least keptDirectory bytes, so this match also ensures that the offsets Layout
  // gave out lie inside it.
  if (layout.end() != keptDirectory) return 0;
  writeTables(root, block);

  root.step = 2;
  // Where each kept blob lands: after the block, the kept blobs before it in
  // source order, each with the gap that followed it.
  std::vector<uint64_t> newRva(lists.merged.size(), 0);
  // With a section at 0x5000, a block of 0x300 and the blobs A (kept, 0x10 bytes, no gap), B
  // (removed) and C (kept), A lands at 0x5300 and C at 0x5310. B's slot also gets 0x5310, but no
  // kept entry refers to it.
  uint64_t at = blockSize;
  for (size_t i = 0; i < lists.merged.size(); ++i) {
    newRva[i] = extent_.virtualAddress + at;
    if (contains(lists.kept, lists.merged[i]))
      at += lists.merged[i].size + gapAfter(lists.merged, i);
  }
  // Data entries hold 32-bit addresses, so an overflow has to be caught before writeDataEntries
  // narrows them.
  if (extent_.virtualAddress + at > 0xFFFFFFFFull) return 0;
  writeDataEntries(root, block, lists.merged, newRva);

  root.step = 3;
  writeNames(root, block);

  root.step = 4;
  if (!output.write(block.data(), static_cast<uint32_t>(block.size()))) return 0;
  uint64_t total = block.size();

  root.step = 5;
  if (!lists.merged.empty() &&
      lists.merged.front().offsetToData - extent_.virtualAddress != blockSize)
    return 0;

  for (size_t i = 0; i < lists.merged.size(); ++i) {
    const ResourceDataEntry& d = lists.merged[i];
    // A blob that a kept entry still uses is written even if a removed entry
    // shared it.
    root.step = 6;
    if (!contains(lists.kept, d)) continue;
    // This must be the same amount the newRva loop added for the blob, or the data entries after
    // it would point to the wrong bytes. The gap is copied from the source with the blob.
    uint64_t n = d.size + gapAfter(lists.merged, i);
    uint64_t from = pe::DataFileOffset(extent_, d);
    uint64_t done = 0;
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min<uint64_t>(n, kCopyChunk)));
    while (done < n) {
      uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(n - done, kCopyChunk));
      root.step = 7;
      if (!readAt(from + done, buffer.data(), piece)) return 0;
      root.step = 8;
      if (!output.write(buffer.data(), piece)) return 0;
      done += piece;
    }
    total += n;
  }

  if (fileAlignment && total % fileAlignment) {
    root.step = 9;
    // Padding past the source section could never fit the rebuilt one; a
    // crafted alignment must not make us allocate for it.
    if (total + (fileAlignment - total % fileAlignment) > extent_.rawSize) return 0;
    std::vector<uint8_t> zeros;
    try {
      zeros.assign(fileAlignment - total % fileAlignment, 0);
    } catch (const std::bad_alloc&) {
      return 0;
    }
    root.step = 10;
    if (!output.write(zeros.data(), static_cast<uint32_t>(zeros.size()))) return 0;
    total += zeros.size();
  }
  return total > 0xFFFFFFFFull ? 0 : static_cast<uint32_t>(total);
}

// Appends at the output's current position. Because from is passed by value, a caller may pass one
// variable as both from and written, as the header copy does.
bool ResourceEditor::copyRange(os::File& output, uint64_t from, uint64_t count, uint64_t* written) {
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min<uint64_t>(count, kCopyChunk)));
  while (count > 0) {
    uint32_t piece = static_cast<uint32_t>(std::min<uint64_t>(count, kCopyChunk));
    if (!readAt(from, buffer.data(), piece) || !output.write(buffer.data(), piece)) return false;
    from += piece;
    count -= piece;
    *written += piece;
  }
  return true;
}

int ResourceEditor::EndResourceUpdate(const char* outputPath) {
  if (!file_.isOpen()) {
    setError(1, "BeginResourceUpdate has not been called.");
    return 0;
  }
  // Creating the output over the source would truncate the file being read
  // (Windows refuses that by its sharing rules; POSIX would not).
  std::string sourcePath;
  std::error_code ec;
  // This compares the files themselves, not the path strings. The error_code overload returns
  // false instead of throwing when they cannot be compared, for instance because the output does
  // not exist yet.
  if (module_.fileName(&sourcePath) && std::filesystem::equivalent(sourcePath, outputPath, ec)) {
    setError(os::kErrSharingViolation,
             "Cannot open output file for resource update. Error code: %d.",
             static_cast<int>(os::kErrSharingViolation));
    return 0;
  }
  os::File out;
  if (!out.open(outputPath, os::File::Mode::kCreateAlways)) {
    int code = os::lastError();
    setError(code, "Cannot open output file for resource update. Error code: %d.", code);
    return 0;
  }
  const uint32_t res = pe::kResourceDirectoryIndex;
  int index = pe::FindResourceSection(headers_);
  if (index < 0) {
    setError(1, "Could not find resource section in executable.");
    return 0;
  }
  // Taken before headers_ is changed in place: the resource section is later recognised by its old
  // header, and the source file is read at its old positions.
  const pe::SectionHeader resourceHeader = headers_.sections[index];
  const std::vector<pe::SectionHeader> source = headers_.sections;
  const uint32_t fileAlignment = headers_.optional32(pe::kFileAlignmentOffset);
  const uint32_t sectionAlignment = headers_.optional32(pe::kSectionAlignmentOffset);
  const uint32_t resourceVa = headers_.directoryAddress(res);

  // Only a program marked as having no relocations is made smaller. For others the shrink is 0,
  // and the rebuilt section is padded to its source size.
  uint32_t shrink =
      (headers_.characteristics() & pe::kRelocsStripped) ? ComputeShrink(fileAlignment) : 0;
  // Sections after the resource section move by the shrink; unless it keeps
  // their section alignment the image would be broken, so keep the size then.
  for (const pe::SectionHeader& s : source)
    if (shrink && pe::sectionField(s, pe::kVirtualAddressOffset) > resourceVa &&
        (sectionAlignment == 0 || shrink % sectionAlignment != 0))
      shrink = 0;
  // The subtractions below are unsigned, so a shrink larger than the raw size or the directory
  // size would wrap; the estimate's 16 bytes per blob can make it that large.
  const uint32_t resourceRaw = pe::sectionField(resourceHeader, pe::kSizeOfRawDataOffset);
  if (shrink > resourceRaw || shrink > headers_.directorySize(res)) shrink = 0;

  // Covers the PE signature too: a header offset of 0xE0 gives a stub of 0xE4 - 0x40 = 0xA4 bytes,
  // copied unchanged.
  const uint32_t stubEnd = headers_.lfanew() + 4;
  std::vector<uint8_t> stub(stubEnd - pe::kDosHeaderSize);
  if (!readAt(pe::kDosHeaderSize, stub.data(), static_cast<uint32_t>(stub.size()))) return 0;

  // Header fields that depend on the resource section's size or on the
  // position of later sections.
  uint32_t oldSize = headers_.directorySize(res);
  uint32_t newSize = oldSize - shrink;
  headers_.setDirectorySize(res, newSize);
  uint32_t directories =
      std::min(headers_.optional32(pe::kNumberOfRvaAndSizesOffset), pe::kDataDirectoryCount);
  for (uint32_t i = 0; i < directories; ++i)
    if (headers_.directoryAddress(i) > resourceVa)
      headers_.setDirectoryAddress(i, headers_.directoryAddress(i) - shrink);
  headers_.setOptional32(pe::kSizeOfInitializedDataOffset,
                         headers_.optional32(pe::kSizeOfInitializedDataOffset) - shrink);
  // The image ends at the last section's virtual size rounded up.
  uint64_t imageDelta = roundUp(oldSize, sectionAlignment) - roundUp(newSize, sectionAlignment);
  headers_.setOptional32(pe::kSizeOfImageOffset, headers_.optional32(pe::kSizeOfImageOffset) -
                                                     static_cast<uint32_t>(imageDelta));

  uint64_t written = 0;
  if (!out.write(headers_.dos, pe::kDosHeaderSize) ||
      !out.write(stub.data(), static_cast<uint32_t>(stub.size())) ||
      !out.write(headers_.fileHeader, pe::kFileHeaderSize) ||
      !out.write(headers_.optional, pe::kOptionalHeaderSize))
    return 0;
  written = pe::kDosHeaderSize + stub.size() + pe::kFileHeaderSize + pe::kOptionalHeaderSize;

  // The changed positions stay in headers_.sections, where the raw-data loop below looks sections
  // up by their place in the output.
  for (pe::SectionHeader& s : headers_.sections) {
    if (pe::sectionField(s, pe::kVirtualAddressOffset) > resourceVa) {
      pe::setSectionField(s, pe::kVirtualAddressOffset,
                          pe::sectionField(s, pe::kVirtualAddressOffset) - shrink);
      pe::setSectionField(s, pe::kPointerToRawDataOffset,
                          pe::sectionField(s, pe::kPointerToRawDataOffset) - shrink);
    } else if (s == resourceHeader) {
      pe::setSectionField(s, pe::kSizeOfRawDataOffset,
                          pe::sectionField(s, pe::kSizeOfRawDataOffset) - shrink);
      pe::setSectionField(s, pe::kVirtualSizeOffset,
                          pe::sectionField(s, pe::kVirtualSizeOffset) - shrink);
    }
    if (!out.write(s.data(), pe::kSectionHeaderSize)) {
      int code = os::lastError();
      setError(code, "Could not write section %s. Error code: %d", pe::sectionName(s).c_str(),
               code);
      return 0;
    }
    written += pe::kSectionHeaderSize;
  }

  uint32_t sizeOfHeaders = headers_.optional32(pe::kSizeOfHeadersOffset);
  if (written < sizeOfHeaders && !copyRange(out, written, sizeOfHeaders - written, &written))
    return 0;

  // Sections without raw data (uninitialised data) occupy no file bytes.
  size_t withData = std::count_if(source.begin(), source.end(), [](const pe::SectionHeader& s) {
    return pe::sectionField(s, pe::kSizeOfRawDataOffset) != 0;
  });
  // The linker may leave a gap between one section's raw data and the next
  // (a resource section whose raw size is not rounded up to the alignment):
  // the gap's bytes are copied as they are, from where they lie in the source.
  bool resourceWritten = false;
  for (size_t k = 0; k < withData; ++k) {
    size_t i = NextSectionAt(headers_.sections, written);
    uint64_t next = i < headers_.sections.size()
                        ? pe::sectionField(headers_.sections[i], pe::kPointerToRawDataOffset)
                        : written;
    if (next > written) {
      // Once the resource section is out, output offsets lag the source by the shrink: at a shrink
      // of 0x1000, output offset 0x3400 is filled from 0x4400.
      uint64_t from = written + (resourceWritten ? shrink : 0);
      if (!copyRange(out, from, next - written, &written)) return 0;
    }
    // Fails when no section with raw data starts at or after the output position, as happens when
    // raw data overlaps.
    if (i == headers_.sections.size() ||
        pe::sectionField(headers_.sections[i], pe::kPointerToRawDataOffset) != written) {
      setError(1, "Could not find section header based on physical address.");
      return 0;
    }
    resourceWritten |= static_cast<int>(i) == index;
    if (static_cast<int>(i) == index) {
      uint32_t w = WriteResourceSection(out, fileAlignment);
      if (w == 0) {
        setError(errorCode_, "Error recreating resource section. Step %d.", root_->step);
        return 0;
      }
      // The section header already went out with this raw size, so the output must match it
      // exactly: more bytes are an error and fewer are padded with zeros.
      uint32_t newRaw = resourceRaw - shrink;
      if (w > newRaw) {
        setError(errorCode_, "Written resource size %d > calculated size %d", w, newRaw);
        return 0;
      }
      if (w < newRaw && !writePadding(out, newRaw - w)) return 0;
      written += newRaw;
    } else {
      // The position comes from source, because the one in headers_ may have been moved by the
      // shrink.
      uint32_t raw = pe::sectionField(source[i], pe::kSizeOfRawDataOffset);
      if (!copyRange(out, pe::sectionField(source[i], pe::kPointerToRawDataOffset), raw, &written))
        return 0;
    }
  }
  // The copy ends with the last section that has raw data; bytes the source holds after it are not
  // carried over.
  out.close();
  return 1;
}

// Reuses one zeroed buffer of at most 1000000 bytes, so a count of 2500000 goes out as 1000000,
// 1000000 and 500000. It sets the editor's error itself on failure.
bool ResourceEditor::writePadding(os::File& output, uint32_t count) {
  uint32_t piece = std::min(count, kPaddingPiece);
  uint8_t* zeros = new (std::nothrow) uint8_t[piece]();
  if (!zeros) {
    int code = os::kErrNotEnoughMemory;
    setError(code, "Could not allocate padding bytes. Error code: %d.", code);
    return false;
  }
  bool ok = true;
  while (count > 0 && ok) {
    uint32_t n = std::min(count, piece);
    ok = output.write(zeros, n);
    count -= n;
  }
  delete[] zeros;
  if (!ok) {
    int code = os::lastError();
    setError(code, "Could not write out padding information. Error code %d.", code);
  }
  return ok;
}

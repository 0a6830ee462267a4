#pragma once
// Reading the headers and the resource directory of a PE32 file. PE files are
// untrusted input (downloaded program files are read for their version), so
// every offset is checked against the section and the file before it is used:
// the parse refuses tables outside the section, tables reached twice (loops or
// shared tables), trees deeper than type, name and language, names and data
// beyond the section, and section data beyond the end of the file.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/pe/pe_format.h"

namespace os {
class File;
}

namespace pe {

// Random access to the bytes of a file or of a block in memory.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Exactly n bytes at offset; false when they are not all there.
  virtual bool readAt(uint64_t offset, void* buffer, uint32_t n) = 0;
  virtual uint64_t size() const = 0;
};

class MemorySource : public ByteSource {
 public:
  MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool readAt(uint64_t offset, void* buffer, uint32_t n) override;
  uint64_t size() const override { return size_; }

 private:
  const uint8_t* data_;
  size_t size_;
};

// Reads through an open file; the size is taken once (the file is read-only).
class FileSource : public ByteSource {
 public:
  explicit FileSource(os::File& file);
  bool readAt(uint64_t offset, void* buffer, uint32_t n) override;
  uint64_t size() const override { return size_; }

 private:
  os::File& file_;
  uint64_t size_;
};

using SectionHeader = std::array<uint8_t, kSectionHeaderSize>;

// The header blocks as the bytes of the file, with field access by offset.
struct Headers {
  uint8_t dos[kDosHeaderSize] = {};
  uint8_t fileHeader[kFileHeaderSize] = {};
  uint8_t optional[kOptionalHeaderSize] = {};
  std::vector<SectionHeader> sections;

  uint32_t lfanew() const { return GetInt32LE(dos + kLfanewOffset); }
  uint16_t numberOfSections() const { return GetInt16LE(fileHeader + kNumberOfSectionsOffset); }
  uint16_t characteristics() const { return GetInt16LE(fileHeader + kCharacteristicsOffset); }
  uint32_t optional32(uint32_t offset) const { return GetInt32LE(optional + offset); }
  void setOptional32(uint32_t offset, uint32_t v) { PutInt32LE(optional + offset, v); }
  uint32_t directoryAddress(uint32_t index) const;
  uint32_t directorySize(uint32_t index) const;
  void setDirectoryAddress(uint32_t index, uint32_t v);
  void setDirectorySize(uint32_t index, uint32_t v);
};

inline uint32_t sectionField(const SectionHeader& s, uint32_t offset) {
  return GetInt32LE(s.data() + offset);
}
inline void setSectionField(SectionHeader& s, uint32_t offset, uint32_t v) {
  PutInt32LE(s.data() + offset, v);
}
std::string sectionName(const SectionHeader& s);  // up to 8 characters

enum class HeaderResult { kOk, kShortRead, kNotPe32 };
// DOS header, "PE\0\0", file header, a 224-byte PE32 optional header with at
// least the resource data directory, and the section table.
HeaderResult ReadHeaders(ByteSource& source, Headers* headers);

// Index of the first section holding the resource directory's address, or -1.
int FindResourceSection(const Headers& headers);

// Where a section lies. rawSize is SizeOfRawData; Locate fails when that runs
// past the end of the file.
struct SectionExtent {
  uint32_t virtualAddress = 0;
  uint32_t pointerToRawData = 0;
  uint32_t rawSize = 0;
};
bool LocateSection(const Headers& headers, int index, uint64_t fileSize, SectionExtent* out);

// A resource name or type: a string, a numeric id or nothing.
class ResourceKey {
 public:
  ResourceKey() = default;
  ResourceKey(const char* name) : name_(name) {}                        // NOLINT: a name converts
  ResourceKey(int id) : id_(static_cast<uint16_t>(id)), isId_(true) {}  // NOLINT
  bool isNull() const { return !isId_ && name_ == nullptr; }
  bool isId() const { return isId_; }
  uint16_t id() const { return id_; }
  const char* name() const { return name_; }

 private:
  const char* name_ = nullptr;
  uint16_t id_ = 0;
  bool isId_ = false;
};

struct ResourceDataEntry {
  uint32_t offsetToData = 0;  // an RVA
  uint32_t size = 0;
  uint32_t codePage = 0;
  uint32_t reserved = 0;
  bool operator==(const ResourceDataEntry&) const = default;
};

struct ResourceNode;

struct ResourceEntry {
  int removed = 0;
  uint32_t nameWord = 0;          // high bit: named, else the id in the low 16 bits
  uint32_t offsetToDataWord = 0;  // high bit: subdirectory, else a data entry
  uint16_t nameLength = 0;
  std::string name;  // the low byte of each UTF-16 unit
  ResourceNode* owner = nullptr;
  std::unique_ptr<ResourceNode> subdirectory;
  std::unique_ptr<ResourceDataEntry> dataEntry;
  // Offsets in the rebuilt section, assigned by the rewrite.
  uint32_t newNameOffset = 0;
  uint32_t newDataEntryOffset = 0;

  bool isNamed() const { return (nameWord & kHighBit) != 0; }
  uint16_t id() const { return static_cast<uint16_t>(nameWord); }
  bool matches(const ResourceKey& key) const;  // case-sensitive for names
};

struct ResourceNode {
  int allRemoved = 0;
  uint32_t fileOffset = 0;
  std::vector<ResourceEntry> entries;  // file order: named first, then numbered
  uint32_t characteristics = 0;
  uint32_t timeDateStamp = 0;
  uint16_t majorVersion = 0;
  uint16_t minorVersion = 0;
  uint16_t numberOfNamedEntries = 0;
  uint16_t numberOfIdEntries = 0;
  uint32_t tableOffset = 0;  // in the rebuilt section
  int step = 0;              // on the root: the last step of the rewrite

  // Depth-first in table order over every level; removed entries are found too.
  ResourceEntry* FindEntry(const ResourceKey& key);
};

// Parses the resource tree of a section; null when the directory is malformed.
std::unique_ptr<ResourceNode> ParseResourceTree(ByteSource& source, const SectionExtent& section);

// The data of type and name (the first language), matched as the system's
// resource lookup does: ids with ids, names without regard to case, a name
// "#n" as the id n; a null name takes the first name of the type.
const ResourceDataEntry* LookUpResource(const ResourceNode& root, const ResourceKey& name,
                                        const ResourceKey& type);
// File offset of a data entry's bytes (checked by the parse).
inline uint64_t DataFileOffset(const SectionExtent& s, const ResourceDataEntry& d) {
  return static_cast<uint64_t>(s.pointerToRawData) + (d.offsetToData - s.virtualAddress);
}

// The whole version resource (type 16, first name) of a PE file, read by the
// parser above; false when the file has none or is malformed.
bool ReadVersionResource(ByteSource& source, std::vector<uint8_t>* block);
// Offset of VS_FIXEDFILEINFO inside a version block, or false when the block
// has none (wrong key, short value, wrong signature).
bool FindFixedFileInfo(const uint8_t* block, size_t size, size_t* offset);

}  // namespace pe

#pragma once
// The archived bytes of one card database index, kept in step with the index
// as entries are appended or changed, so that saving it costs what changed
// rather than a new archive of the whole index and a comparison with the file.
// The bytes are always those ArchiveObject makes of the index.
#include <cstdint>
#include <string>
#include <vector>

#include "core/store/data_file.h"
#include "core/object/ov_struct_array.h"

class IndexArchive {
 public:
  // After index->Add / after entry `position` was changed in place. The entry
  // bytes are the index's own (recordSize bytes).
  void Appended(const void* entry);
  void Changed(int32_t position, const void* entry);
  // Forgets the bytes: the next Save archives the index afresh.
  void Reset();

  // Replaces the record with the index's archive; results as ArchiveObject and
  // OVDataFile::ReplaceRecord.
  int Save(OVDataFile* file, int32_t record, OVStructArray* index);

 private:
  int Rebuild(OVStructArray* index);
  void Mark(int32_t from, int32_t to);

  bool valid_ = false;
  std::string bytes_;
  int32_t recordSize_ = 0;
  int32_t countAt_ = 0;    // offset of the entry count
  int32_t entriesAt_ = 0;  // offset of the first entry
  int32_t count_ = 0;
  // Ranges changed since the version stored under stamp_ (0: none known).
  std::vector<OVDataFile::ByteRange> changed_;
  uint64_t stamp_ = 0;
};

/*
 * Keeps a byte copy of an index's archive so that a save can hand the data file just the ranges
 * that changed. Appended and Changed patch the copy and note ranges through Mark, and Save passes
 * these on with stamp_, the stored version they are relative to. When the copy falls out of step
 * it is dropped, and the next Save rebuilds it from the index.
 */
#include "carddb/index_archive.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "core/object/archive_format.h"
#include "core/object/archive_io.h"
#include "core/base/little_endian.h"
#include "core/base/result_codes.h"

namespace {

// Archives this close to the archive size limit are left to ArchiveObject,
// which alone decides whether they still fit.
constexpr size_t kNearLimit = kArchiveMaxSize - 65536;

}  // namespace

void IndexArchive::Reset() {
  valid_ = false;
  bytes_.clear();
  changed_.clear();
  stamp_ = 0;
}

// Joins a range only with the last one noted, if they touch or overlap: with 20-byte entries from
// offset 60, changing entries 0 and 1 gives 60 to 80, then 60 to 100.
void IndexArchive::Mark(int32_t from, int32_t to) {
  if (!changed_.empty() && from <= changed_.back().to && to >= changed_.back().from) {
    changed_.back().from = std::min(changed_.back().from, from);
    changed_.back().to = std::max(changed_.back().to, to);
    return;
  }
  try {
    changed_.push_back({from, to});
  } catch (const std::bad_alloc&) {
    stamp_ = 0;  // the whole archive is written next time
    changed_.clear();
  }
}

void IndexArchive::Appended(const void* entry) {
  if (!valid_) return;
  try {
    bytes_.append(static_cast<const char*>(entry), static_cast<size_t>(recordSize_));
  } catch (const std::bad_alloc&) {
    Reset();
    return;
  }
  ++count_;
  // The archive holds the count as well, so it has to rise with the entry. Save compares count_
  // with the index to notice an addition it was not told of.
  PutInt32LE(reinterpret_cast<uint8_t*>(bytes_.data()) + countAt_, static_cast<uint32_t>(count_));
  Mark(countAt_, countAt_ + 4);  // the new entry lies beyond the stored length
}

void IndexArchive::Changed(int32_t position, const void* entry) {
  if (!valid_) return;
  if (position < 0 || position >= count_) {
    Reset();
    return;
  }
  int32_t at = entriesAt_ + position * recordSize_;
  std::memcpy(bytes_.data() + at, entry, static_cast<size_t>(recordSize_));
  Mark(at, at + recordSize_);
}

// The archive ends with the count and the entries (the record array's body),
// which is all that stores change.
int IndexArchive::Rebuild(OVStructArray* index) {
  Reset();
  OVString archive;
  int rc = ArchiveObject(index, &archive);
  if (rc != kOVOk) return rc;
  int64_t entryBytes = static_cast<int64_t>(index->GetCount()) * index->GetRecordSize();
  // Worked back from the end: an archive of 100 bytes with two 20-byte entries has its entries at
  // 60 and its count at 56, which must read 2.
  int64_t entriesAt = archive.GetLength() - entryBytes;
  if (index->GetRecordSize() <= 0 || entriesAt < 4 ||
      GetInt32LE(reinterpret_cast<const uint8_t*>(archive.GetData()) + entriesAt - 4) !=
          static_cast<uint32_t>(index->GetCount()))
    return kOVBadFormat;
  try {
    bytes_.assign(archive.GetData(), static_cast<size_t>(archive.GetLength()));
  } catch (const std::bad_alloc&) {
    return kOVNoMemory;
  }
  recordSize_ = index->GetRecordSize();
  count_ = index->GetCount();
  entriesAt_ = static_cast<int32_t>(entriesAt);
  countAt_ = entriesAt_ - 4;
  valid_ = true;
  return kOVOk;
}

int IndexArchive::Save(OVDataFile* file, int32_t record, OVStructArray* index) {
  if (!valid_ || count_ != index->GetCount()) {
    int rc = Rebuild(index);
    if (rc != kOVOk) return rc;
  }
  if (bytes_.size() > kNearLimit) {
    // Made only to learn whether ArchiveObject still accepts the index; what gets written is
    // bytes_.
    OVString archive;
    int rc = ArchiveObject(index, &archive);
    if (rc != kOVOk) return rc;
  }
  int rc = file->ReplaceRecordChanged(record, bytes_.data(), static_cast<int32_t>(bytes_.size()), changed_.data(),
                                      static_cast<int32_t>(changed_.size()), stamp_);
  changed_.clear();
  // After a failed write no stored version is known, so stamp 0 has the next Save write
  // everything.
  stamp_ = rc == kOVOk ? file->GetStoreStamp(record) : 0;
  return rc;
}

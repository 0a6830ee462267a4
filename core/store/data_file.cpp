#include "core/store/data_file.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>
#include <new>
#include <set>

#include "core/object/class_registry.h"
#include "core/store/data_file_format.h"
#include "core/base/debug_log.h"
#include "core/base/little_endian.h"
#include "os/error.h"
#include "os/time.h"

using namespace dfformat;

namespace {

// Offsets are 32-bit in the format; the block area never reaches beyond them.
constexpr int64_t kMaxFileOffset = std::numeric_limits<int32_t>::max();
// Records kept for in-place replacement; the card database rewrites six.
constexpr size_t kCacheRecords = 8;
constexpr size_t kCacheMaxBytes = 16u << 20;
// Unchanged gaps shorter than this are rewritten rather than split into writes.
constexpr int32_t kMergeGap = 32;

std::atomic<uint64_t> g_bytesWritten{0};
std::atomic<uint64_t> g_diskBytesWritten{0};

const OVClassRegistration kRegistration(&OVDataFile::kClass);

void EncodeEntry(uint8_t* p, const OVDataFile::Entry& e) {
  PutInt32LE(p + kFirstBlockAt, static_cast<uint32_t>(e.firstBlock));
  PutInt32LE(p + kRunBlocksAt, static_cast<uint32_t>(e.blockCount));
  PutInt32LE(p + kByteLengthAt, static_cast<uint32_t>(e.byteLength));
  PutInt32LE(p + kIsFreeAt, static_cast<uint32_t>(e.isFree));
}

OVDataFile::Entry DecodeEntry(const uint8_t* p) {
  return {static_cast<int32_t>(GetInt32LE(p + kFirstBlockAt)), static_cast<int32_t>(GetInt32LE(p + kRunBlocksAt)),
          static_cast<int32_t>(GetInt32LE(p + kByteLengthAt)), static_cast<int32_t>(GetInt32LE(p + kIsFreeAt))};
}

bool IsUsed(const OVDataFile::Entry& e) { return e.firstBlock != kUnused; }
bool IsFreeExtent(const OVDataFile::Entry& e) { return IsUsed(e) && e.isFree == 1; }

}  // namespace

const OVObjectClass<OVDataFile> OVDataFile::kClass{0x000019, nullptr};

uint64_t OVDataFile::GetBytesWritten() { return g_bytesWritten.load(); }

uint64_t OVDataFile::GetDiskBytesWritten() { return g_diskBytesWritten.load(); }

int OVDataFile::Create(const IOVConstString* fileName, int32_t blockSize, int32_t initialSlots) {
  if (blockSize < kMinBlockSize) blockSize = kMinBlockSize;
  if (initialSlots < 0) initialSlots = 0;
  int64_t tableBytes = (static_cast<int64_t>(initialSlots) + 1) * kEntrySize;
  if (kHeaderSize + tableBytes > kMaxFileOffset) return 1;
  std::string bytes;
  try {
    bytes.assign(static_cast<size_t>(kHeaderSize + tableBytes), '\0');
  } catch (const std::bad_alloc&) {
    return 1;
  }
  auto* p = reinterpret_cast<uint8_t*>(bytes.data());
  int32_t blocks = static_cast<int32_t>(tableBytes / blockSize + 1);
  PutInt32LE(p + kSignatureAt, kSignature);
  PutInt32LE(p + kVersionAt, kVersion);
  PutInt32LE(p + kBlockSizeAt, static_cast<uint32_t>(blockSize));
  PutInt32LE(p + kBlockCountAt, static_cast<uint32_t>(blocks));
  PutInt32LE(p + kSlotCountAt, static_cast<uint32_t>(initialSlots + 1));
  PutInt32LE(p + kTableOffsetAt, kHeaderSize);
  PutInt32LE(p + kRootRecordAt, 0);
  uint8_t* table = p + kHeaderSize;
  EncodeEntry(table, {0, blocks, static_cast<int32_t>(tableBytes), 0});
  for (int32_t i = 1; i <= initialSlots; ++i) EncodeEntry(table + i * kEntrySize, {kUnused, 0, 0, 0});

  // Written beside, synced and moved into place: a stop leaves the old file
  // or the new one, never a part of it.
  FileStore& store = FileStore::Current();
  std::string path = fileName->GetCString();
  std::string fresh = path + ".new";
  std::unique_ptr<StoredFile> file = store.Open(fresh, FileStore::Access::kCreate);
  if (!file) return 1;
  bool ok = file->WriteAt(0, bytes.data(), static_cast<uint32_t>(bytes.size())) && file->Sync();
  file.reset();
  if (!ok) {
    store.Remove(fresh);
    return 1;
  }
  g_bytesWritten += bytes.size();
  g_diskBytesWritten += bytes.size();
  OVString freshName(fresh.c_str());
  if (Install(&freshName, fileName) != 0) {
    store.Remove(fresh);
    return 1;
  }
  return 0;
}

int OVDataFile::Install(const IOVConstString* from, const IOVConstString* to) {
  FileStore& store = FileStore::Current();
  std::string target = to->GetCString();
  std::string log = DataFileLog::PathFor(target);
  // A log left by the file being replaced must not outlive it, nor be lost
  // while that file still needs it: it is replayed first, or, when the file
  // no longer opens, removed.
  if (store.Exists(log)) {
    OVDataFile old(to);
    if (old.Open() == 0) old.Close();
    if (store.Exists(log) && !store.Remove(log)) return 1;
  }
  if (!store.Rename(from->GetCString(), target)) return 1;
  store.SyncDirectory(target);
  return 0;
}

bool OVDataFile::HasPendingUpdate(const IOVConstString* fileName) {
  FileStore& store = FileStore::Current();
  std::string log = DataFileLog::PathFor(fileName->GetCString());
  if (!store.Exists(log)) return false;
  std::unique_ptr<StoredFile> file = store.Open(log, FileStore::Access::kRead);
  DataFileLog::Scan scan;
  // A log that cannot even be read counts as pending: nothing shows it is not.
  if (!file || !DataFileLog::Inspect(file.get(), &scan)) return true;
  if (scan.committedEnd == 0) return false;
  std::unique_ptr<StoredFile> data = store.Open(fileName->GetCString(), FileStore::Access::kRead);
  if (!data) return true;
  uint8_t header[kHeaderSize] = {};
  int64_t size = data->Size();
  bool readable = size >= kHeaderSize && data->ReadAt(0, header, kHeaderSize);
  return (readable || scan.base.kind == dflog::kCheckpointLog) &&
         DataFileLog::Belongs(scan.base, size, header);
}

// The data file's size and header as a log's base records them.
DataFileLog::Base OVDataFile::SessionBase() {
  uint8_t header[kHeaderSize] = {};
  if (fileSize_ >= kHeaderSize) file_->ReadAt(0, header, kHeaderSize);
  return {dflog::kSessionLog, static_cast<uint32_t>(fileSize_),
          DataFileLog::Checksum(header, kHeaderSize)};
}

OVDataFile::OVDataFile() : OVObject(&kClass) {}

OVDataFile::OVDataFile(const IOVConstString* fileName) : OVObject(&kClass), fileName_(fileName) {}

OVDataFile::~OVDataFile() {
  // A failed save leaves it open: it is given up, and its log keeps the
  // last commit for the next open.
  if (Close() != 0) Fail(0);
}

int OVDataFile::Fail(int code) {
  file_.reset();
  log_.Close();
  broken_ = false;
  logReplaced_ = false;
  pending_.Clear();
  uncommitted_ = false;
  if (slots_) FreeBlock(slots_);
  slots_ = nullptr;
  slotCount_ = 0;
  return code;
}

int OVDataFile::Open() { return OpenAs(false); }

int OVDataFile::OpenReadOnly() { return OpenAs(true); }

int OVDataFile::OpenAs(bool readOnly) {
  if (IsOpen()) return 0;
  store_ = &FileStore::Current();
  readOnly_ = readOnly;
  file_ = store_->Open(fileName_.GetCString(),
                       readOnly_ ? FileStore::Access::kRead : FileStore::Access::kReadWrite);
  if (!file_) {
    DebugLog("Error opening file at CreateFile %d", os::lastError());
    return 6;
  }
  if (Recover() != 0) return Fail(6);
  fileSize_ = file_->Size();
  lastSync_ = os::tickCount();
  uint8_t header[kHeaderSize];
  if (!ReadAt(0, header, sizeof header)) {
    DebugLog("Error opening file at ReadFile for header %d", os::lastError());
    return Fail(6);
  }
  uint32_t signature = GetInt32LE(header + kSignatureAt);
  if (signature != kSignature) {
    DebugLog("Header file signature error.  Should be %d but its %d", static_cast<int>(kSignature),
             static_cast<int>(signature));
    return Fail(6);
  }
  int32_t version = static_cast<int32_t>(GetInt32LE(header + kVersionAt));
  if (version != kVersion) {
    DebugLog("Header file version error.  Should be %d but its %d", kVersion, version);
    return Fail(6);
  }
  blockSize_ = static_cast<int32_t>(GetInt32LE(header + kBlockSizeAt));
  blockCount_ = static_cast<int32_t>(GetInt32LE(header + kBlockCountAt));
  int32_t slotCount = static_cast<int32_t>(GetInt32LE(header + kSlotCountAt));
  int32_t tableOffset = static_cast<int32_t>(GetInt32LE(header + kTableOffsetAt));
  rootRecord_ = static_cast<int32_t>(GetInt32LE(header + kRootRecordAt));
  if (blockSize_ < kMinBlockSize || blockCount_ < 1 ||
      kHeaderSize + static_cast<int64_t>(blockCount_) * blockSize_ > kMaxFileOffset) {
    DebugLog("Header file block error.  Block size %d, block count %d", blockSize_, blockCount_);
    return Fail(6);
  }
  if (slotCount < 1 || tableOffset < kHeaderSize) {
    DebugLog("Header file table error.  %d entries at %d", slotCount, tableOffset);
    return Fail(6);
  }
  // A table that cannot lie within the file, or within the format's offsets,
  // is refused before any allocation (its size in bytes would not even fit
  // the allocator's arithmetic).
  int64_t tableBytes = static_cast<int64_t>(slotCount) * kEntrySize;
  int64_t fileSize = ContentSize();
  if (fileSize < 0 || tableOffset + tableBytes > fileSize) {
    DebugLog("Could not set file pointer step 2 %d, tried to set to pos %d", os::lastError(),
             static_cast<int>(tableBytes));
    return Fail(6);
  }
  if (tableOffset + tableBytes > kMaxFileOffset) {
    DebugLog("Header file table error.  %d entries at %d", slotCount, tableOffset);
    return Fail(6);
  }
  slots_ = static_cast<Entry*>(AllocBlock(static_cast<int32_t>(slotCount * sizeof(Entry))));
  if (!slots_) return Fail(2);
  slotCount_ = slotCount;
  std::string raw;
  try {
    raw.resize(static_cast<size_t>(tableBytes));
  } catch (const std::bad_alloc&) {
    return Fail(2);
  }
  if (!ReadAt(tableOffset, raw.data(), static_cast<uint32_t>(tableBytes))) {
    DebugLog("Could not set file pointer step 2 %d, tried to set to pos %d", os::lastError(),
             static_cast<int>(tableBytes));
    return Fail(6);
  }
  for (int32_t i = 0; i < slotCount_; ++i)
    slots_[i] = DecodeEntry(reinterpret_cast<const uint8_t*>(raw.data()) + i * kEntrySize);
  if (!CheckTable(tableOffset)) return Fail(6);
  if (IndexEntries() != 0) return Fail(2);

  flags_ = 0;
  cache_.clear();
  tableWritten_ = true;
  tableRunFirst_ = slots_[0].firstBlock;
  dirtyEntries_.clear();
  allDirty_ = false;
  std::memcpy(lastHeader_, header, sizeof header);
  headerKnown_ = true;
  stamps_.clear();
  return 0;
}

// Every run must lie inside the block area and no two may overlap: records are
// written in place, so an entry that strays would let one record overwrite
// another (or the table).
bool OVDataFile::CheckTable(int32_t tableOffset) {
  const Entry& table = slots_[0];
  if (table.firstBlock < 0 || table.isFree != 0 || table.byteLength != slotCount_ * kEntrySize ||
      kHeaderSize + static_cast<int64_t>(table.firstBlock) * blockSize_ != tableOffset) {
    DebugLog("Record table error.  The table entry does not describe the table at %d", tableOffset);
    return false;
  }
  std::vector<std::pair<int32_t, int32_t>> runs;  // first block, entry
  try {
    runs.reserve(static_cast<size_t>(slotCount_));
  } catch (const std::bad_alloc&) {
    return false;
  }
  for (int32_t i = 0; i < slotCount_; ++i) {
    const Entry& e = slots_[i];
    if (!IsUsed(e)) continue;
    bool ok = e.firstBlock >= 0 && e.blockCount >= 1 && (e.isFree == 0 || e.isFree == 1) &&
              static_cast<int64_t>(e.firstBlock) + e.blockCount <= blockCount_ &&
              (e.isFree == 1 ||
               (e.byteLength >= 0 && e.byteLength <= static_cast<int64_t>(e.blockCount) * blockSize_));
    if (!ok) {
      DebugLog("Record table error.  Entry %d is out of range", i);
      return false;
    }
    runs.emplace_back(e.firstBlock, i);
  }
  std::sort(runs.begin(), runs.end());
  for (size_t k = 1; k < runs.size(); ++k) {
    const Entry& prev = slots_[runs[k - 1].second];
    if (static_cast<int64_t>(prev.firstBlock) + prev.blockCount > runs[k].first) {
      DebugLog("Record table error.  Entries %d and %d overlap", runs[k - 1].second, runs[k].second);
      return false;
    }
  }
  return true;
}

// A log left beside the file by a run that stopped: its committed frames are
// written into the file, which is synced before the log goes. A reader that
// may not write refuses a file that needs them.
int OVDataFile::Recover() {
  std::string path = DataFileLog::PathFor(fileName_.GetCString());
  // A log a checkpoint was building: the log in place still holds it all.
  std::string fresh = DataFileLog::FreshPathFor(fileName_.GetCString());
  if (!readOnly_ && store_->Exists(fresh)) store_->Remove(fresh);
  if (!store_->Exists(path)) return 0;
  std::unique_ptr<StoredFile> log = store_->Open(path, FileStore::Access::kRead);
  DataFileLog::Scan scan;
  if (!log || !DataFileLog::Inspect(log.get(), &scan)) {
    DebugLog("Error reading the update log %s: %d", path.c_str(), os::lastError());
    return 6;
  }
  if (scan.committedEnd == 0) {
    log.reset();
    if (!readOnly_) store_->Remove(path);  // nothing in it was committed
    return 0;
  }
  // A log left beside another file (the file was replaced or restored since)
  // would corrupt this one.
  uint8_t header[kHeaderSize] = {};
  fileSize_ = file_->Size();
  bool readable = fileSize_ >= kHeaderSize && file_->ReadAt(0, header, kHeaderSize);
  if (!(readable || scan.base.kind == dflog::kCheckpointLog) ||
      !DataFileLog::Belongs(scan.base, fileSize_, header)) {
    DebugLog("The update log %s does not belong to %s; it is %s", path.c_str(),
             fileName_.GetCString(), readOnly_ ? "ignored" : "removed");
    log.reset();
    if (!readOnly_) store_->Remove(path);
    return 0;
  }
  if (readOnly_) {
    DebugLog("Data file %s has an unfinished update in %s; opening it for writing completes it",
             fileName_.GetCString(), path.c_str());
    return 6;
  }
  // The saves are laid over the file in memory, then written as a checkpoint
  // does: the file is not changed before a log of plain writes has taken the
  // place of this one, which may copy from what the file holds now.
  fileSize_ = file_->Size();
  struct Overlay : DataFileLog::Target {
    explicit Overlay(OVDataFile* file) : file(file) {}
    bool Write(int64_t offset, const void* data, uint32_t length) override {
      return file->pending_.Write(offset, data, length) == 0;
    }
    bool Copy(int64_t to, int64_t from, uint32_t length) override { return file->CopyPending(to, from, length); }
    OVDataFile* file;
  } overlay(this);
  bool ok = DataFileLog::Replay(log.get(), scan, &overlay);
  log.reset();
  if (ok) ok = CheckpointPending(path) == 0 && store_->Remove(path);
  logReplaced_ = false;
  pending_.Clear();
  broken_ = false;
  if (!ok) {
    DebugLog("Error completing the update in %s: %d", path.c_str(), os::lastError());
    return 6;
  }
  return 0;
}

// Lays `length` bytes of the content at `from` over `to`.
bool OVDataFile::CopyPending(int64_t to, int64_t from, uint32_t length) {
  std::string bytes;
  try {
    bytes.resize(length);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return ReadAt(from, bytes.data(), length) && pending_.Write(to, bytes.data(), length) == 0;
}

bool OVDataFile::ReadAt(int64_t offset, void* buffer, uint32_t length) {
  if (offset < 0 || offset + static_cast<int64_t>(length) > ContentSize()) {
    os::setLastError(38);  // ERROR_HANDLE_EOF
    return false;
  }
  // The file's own bytes, zeros where only pending writes reach, then those.
  int64_t inFile = std::clamp<int64_t>(fileSize_ - offset, 0, length);
  if (inFile > 0 && !file_->ReadAt(offset, buffer, static_cast<uint32_t>(inFile))) return false;
  if (inFile < length)
    std::memset(static_cast<char*>(buffer) + inFile, 0, static_cast<size_t>(length - inFile));
  pending_.ReadInto(offset, buffer, length);
  return true;
}

int64_t OVDataFile::ContentSize() const { return std::max(fileSize_, pending_.End()); }

int OVDataFile::Close() {
  if (!IsOpen()) return 0;
  if (!readOnly_) {
    int rc = Commit();
    if (rc == 0) rc = Checkpoint(false);
    if (rc != 0) return rc;
  }
  Fail(0);
  cache_.clear();
  stamps_.clear();
  return 0;
}

int OVDataFile::Commit() {
  if (!IsOpen() || readOnly_ || broken_) return 1;
  int rc = Save();
  if (rc != 0) return rc;
  if (uncommitted_) {
    rc = log_.Commit();
    CountLogBytes();
    if (rc != 0) return rc;
    uncommitted_ = false;
  }
  return SyncDue() ? Checkpoint(true) : 0;
}

int OVDataFile::Sync() {
  int rc = Commit();
  return rc != 0 ? rc : Checkpoint(true);
}

bool OVDataFile::SyncDue() const {
  if (!log_.HasFrames()) return false;
  return os::tickCount() - lastSync_ >= policy_.intervalMs || log_.Size() >= policy_.logBytes ||
         pending_.Bytes() >= policy_.pendingBytes;
}

void OVDataFile::CountLogBytes() {
  g_diskBytesWritten += log_.BytesWritten() - logCounted_;
  logCounted_ = log_.BytesWritten();
}

// Only committed writes are pending here. They are written as one commit into
// a log of their own, which is synced and then takes the log's place: the log
// written since the last checkpoint, often many times larger (records
// rewritten again and again), never needs a sync. Then the file takes the
// writes and is synced; the next write starts the log afresh (or it goes,
// when the file closes). A stop at any step leaves a log that brings the file
// to the last commit.
int OVDataFile::Checkpoint(bool restartLog) {
  if (broken_) return 1;
  lastSync_ = os::tickCount();
  const std::string path = DataFileLog::PathFor(fileName_.GetCString());
  if (log_.HasFrames()) {
    if (int rc = CheckpointPending(path)) return rc;
  }
  if (restartLog) return 0;  // the next write starts the log afresh
  bool existed = log_.IsStarted() || logReplaced_;
  log_.Close();
  logReplaced_ = false;
  return existed && !store_->Remove(path) ? 1 : 0;
}

// The pending writes into the file, once a log of them is in place.
int OVDataFile::CheckpointPending(const std::string& path) {
  if (int rc = WriteFreshLog(path)) return rc;
  uint64_t written = 0;
  bool ok = pending_.WriteTo(file_.get(), &written) && file_->Sync();
  g_diskBytesWritten += written;
  if (!ok) {
    broken_ = true;  // the log in place still holds every commit
    return 1;
  }
  fileSize_ = std::max(fileSize_, pending_.End());
  pending_.Clear();
  return 0;
}

// The pending writes as the one commit of a new log, synced, moved over the
// log and made durable there. Until the move the log in place holds every
// commit; a failure before it leaves that log in use.
int OVDataFile::WriteFreshLog(const std::string& path) {
  const std::string fresh = DataFileLog::FreshPathFor(fileName_.GetCString());
  DataFileLog log;
  int rc = log.Start(store_, fresh, {dflog::kCheckpointLog, 0, 0});
  if (rc == 0)
    rc = pending_.ForEach([&](int64_t offset, const void* data, uint32_t length) {
      return log.Append(offset, data, length);
    });
  if (rc == 0) rc = log.Commit();
  if (rc == 0) rc = log.Sync();
  g_diskBytesWritten += log.BytesWritten();
  log.Close();
  if (rc != 0) {
    store_->Remove(fresh);
    return rc;
  }
  log_.Close();  // a file open here cannot be replaced everywhere
  logCounted_ = 0;
  if (!store_->Rename(fresh, path) || !store_->SyncDirectory(path)) {
    broken_ = true;
    return 1;
  }
  logReplaced_ = true;
  return 0;
}

void OVDataFile::SetRootRecord(int32_t record) {
  rootRecord_ = record;
  flags_ |= kHeaderDirty;
}

bool OVDataFile::IsRecord(int32_t record) const {
  return slots_ && record >= 0 && record < slotCount_ && IsUsed(slots_[record]) && slots_[record].isFree == 0;
}

int32_t OVDataFile::GetRecordLength(int32_t record) const {
  return IsRecord(record) ? slots_[record].byteLength : -1;
}

int32_t OVDataFile::GetTableOffset() const {
  if (!slots_) return 0;
  return static_cast<int32_t>(BlockOffset(slots_[0].firstBlock));
}

const OVDataFile::Entry* OVDataFile::GetEntry(int32_t index) const {
  if (!slots_ || index < 0 || index >= slotCount_) return nullptr;
  return &slots_[index];
}

int64_t OVDataFile::BlockOffset(int32_t block) const {
  return kHeaderSize + static_cast<int64_t>(block) * blockSize_;
}

void OVDataFile::Touch(int32_t index) {
  if (allDirty_) return;
  // Past this many the whole table is written anyway.
  if (dirtyEntries_.size() >= 4096) {
    allDirty_ = true;
    dirtyEntries_.clear();
    return;
  }
  dirtyEntries_.push_back(index);
}

// Every change of an entry passes here, so that the lookups below stay right.
void OVDataFile::SetEntry(int32_t index, const Entry& entry) {
  const Entry old = slots_[index];
  if (IsFreeExtent(old) && !IsFreeExtent(entry)) freeExtents_.erase(index);
  if (!IsFreeExtent(old) && IsFreeExtent(entry)) freeExtents_.insert(index);
  if (IsFreeExtent(old)) NoteExtent(index, false);
  if (IsUsed(old) && !IsUsed(entry)) {
    ++unusedCount_;
    firstUnused_ = std::min(firstUnused_, index);
  }
  if (!IsUsed(old) && IsUsed(entry)) --unusedCount_;
  slots_[index] = entry;
  if (IsFreeExtent(entry)) NoteExtent(index, true);
  Touch(index);
}

void OVDataFile::NoteExtent(int32_t index, bool add) {
  const Entry& e = slots_[index];
  if (add) {
    extentAt_[e.firstBlock] = index;
    extentEnd_[e.firstBlock + e.blockCount] = index;
  } else {
    extentAt_.erase(e.firstBlock);
    extentEnd_.erase(e.firstBlock + e.blockCount);
  }
  SetFit(index, add ? e.blockCount : 0);
}

void OVDataFile::SetFit(int32_t index, int32_t blocks) {
  if (index >= fitLeaves_) return;  // the tree is sized before the table grows
  size_t at = static_cast<size_t>(fitLeaves_ + index);
  fitTree_[at] = blocks;
  for (at /= 2; at >= 1; at /= 2) fitTree_[at] = std::max(fitTree_[2 * at], fitTree_[2 * at + 1]);
}

int32_t OVDataFile::FirstFit(int32_t n) const {
  if (fitLeaves_ == 0 || fitTree_[1] < n) return -1;
  size_t at = 1;
  while (at < static_cast<size_t>(fitLeaves_)) at = fitTree_[2 * at] >= n ? 2 * at : 2 * at + 1;
  return static_cast<int32_t>(at) - fitLeaves_;
}

int OVDataFile::IndexEntries() {
  freeExtents_.clear();
  extentAt_.clear();
  extentEnd_.clear();
  fitLeaves_ = 0;
  fitTree_.clear();
  if (ResizeFit(slotCount_) != 0) return 2;
  unusedCount_ = 0;
  firstUnused_ = slotCount_;
  for (int32_t i = 0; i < slotCount_; ++i) {
    if (!IsUsed(slots_[i])) {
      ++unusedCount_;
      firstUnused_ = std::min(firstUnused_, i);
    } else if (slots_[i].isFree == 1) {
      freeExtents_.insert(i);
      NoteExtent(i, true);
    }
  }
  return 0;
}

// Makes the tree hold at least `slots` entries, keeping what it holds.
int OVDataFile::ResizeFit(int32_t slots) {
  if (slots <= fitLeaves_) return 0;
  int32_t leaves = std::max(fitLeaves_, 1);
  while (leaves < slots) leaves *= 2;
  std::vector<int32_t> tree;
  try {
    tree.assign(2 * static_cast<size_t>(leaves), 0);
  } catch (const std::bad_alloc&) {
    return 2;
  }
  for (int32_t i = 0; i < fitLeaves_; ++i) tree[static_cast<size_t>(leaves + i)] = fitTree_[static_cast<size_t>(fitLeaves_ + i)];
  for (size_t at = static_cast<size_t>(leaves) - 1; at >= 1; --at) tree[at] = std::max(tree[2 * at], tree[2 * at + 1]);
  fitTree_.swap(tree);
  fitLeaves_ = leaves;
  return 0;
}

int OVDataFile::GrowTable() {
  int64_t grown = static_cast<int64_t>(slotCount_) + kTableGrowth;
  if (grown * kEntrySize > kMaxFileOffset) return 2;
  if (ResizeFit(static_cast<int32_t>(grown)) != 0) return 2;
  auto* bigger = static_cast<Entry*>(AllocBlock(static_cast<int32_t>(grown * sizeof(Entry))));
  if (!bigger) return 2;
  std::memcpy(bigger, slots_, static_cast<size_t>(slotCount_) * sizeof(Entry));
  FreeBlock(slots_);
  slots_ = bigger;
  int32_t old = slotCount_;
  slotCount_ = static_cast<int32_t>(grown);
  for (int32_t i = old; i < slotCount_; ++i) {
    slots_[i] = {kUnused, 0, 0, 0};
    Touch(i);
  }
  unusedCount_ += kTableGrowth;
  firstUnused_ = std::min(firstUnused_, old);
  flags_ |= kTableDirty;
  return 0;
}

int OVDataFile::FindUnusedEntry(int32_t* indexOut) {
  // No entry below firstUnused_ is unused.
  for (int32_t i = firstUnused_; i < slotCount_ && unusedCount_ > 0; ++i) {
    if (!IsUsed(slots_[i])) {
      firstUnused_ = i;
      *indexOut = i;
      return 0;
    }
  }
  int32_t first = slotCount_;
  int rc = GrowTable();
  if (rc != 0) return rc;
  *indexOut = first;
  return 0;
}

int OVDataFile::AllocateBlocks(int32_t n, int32_t* firstOut) {
  int32_t i = FirstFit(n);  // in table order
  if (i >= 0) {
    Entry e = slots_[i];
    *firstOut = e.firstBlock;
    if (e.blockCount == n) {
      e.firstBlock = kUnused;
    } else {
      e.firstBlock += n;
      e.blockCount -= n;
    }
    SetEntry(i, e);
    flags_ |= kTableDirty;
    return 0;
  }
  if (BlockOffset(blockCount_) + static_cast<int64_t>(n) * blockSize_ > kMaxFileOffset) return 1;
  *firstOut = blockCount_;
  blockCount_ += n;
  flags_ |= kHeaderDirty;
  return 0;
}

int OVDataFile::FreeBlocks(int32_t first, int32_t n) {
  flags_ |= kTableDirty;
  if (static_cast<int64_t>(first) + n == blockCount_) {
    blockCount_ -= n;
    flags_ |= kHeaderDirty;
    return 0;
  }
  int32_t before = -1, after = -1;
  if (auto it = extentEnd_.find(first); it != extentEnd_.end()) before = it->second;
  if (auto it = extentAt_.find(first + n); it != extentAt_.end()) after = it->second;
  if (before >= 0) {
    Entry grown = slots_[before];
    grown.blockCount += n;
    if (after >= 0) {
      grown.blockCount += slots_[after].blockCount;
      Entry merged = slots_[after];
      merged.firstBlock = kUnused;
      SetEntry(after, merged);
    }
    SetEntry(before, grown);
    return 0;
  }
  if (after >= 0) {
    Entry grown = slots_[after];
    grown.firstBlock -= n;
    grown.blockCount += n;
    SetEntry(after, grown);
    return 0;
  }
  int32_t index;
  int rc = FindUnusedEntry(&index);
  if (rc != 0) return rc;
  Entry extent = slots_[index];  // its byte length stays as it was
  extent.firstBlock = first;
  extent.blockCount = n;
  extent.isFree = 1;
  SetEntry(index, extent);
  return 0;
}

// Gives the record a run of n blocks: the same run, its head, or a new run.
int OVDataFile::ReplaceRun(int32_t record, int32_t n) {
  int32_t first = slots_[record].firstBlock;
  int32_t old = slots_[record].blockCount;
  if (n < old) {
    Entry kept = slots_[record];
    kept.blockCount = n;
    SetEntry(record, kept);
    return FreeBlocks(first + n, old - n);
  }
  if (n > old) {
    int32_t moved;
    int rc = AllocateBlocks(n, &moved);
    if (rc != 0) return rc;
    Entry entry = slots_[record];
    entry.firstBlock = moved;
    entry.blockCount = n;
    SetEntry(record, entry);
    return FreeBlocks(first, old);
  }
  return 0;
}

bool OVDataFile::StartLog() {
  if (readOnly_ || broken_) return false;
  if (log_.IsStarted()) return true;
  logCounted_ = 0;
  int rc = log_.Start(store_, DataFileLog::PathFor(fileName_.GetCString()), SessionBase());
  CountLogBytes();
  return rc == 0;
}

// The content's `length` bytes at `from` copied to `to` (the ranges do not
// overlap): one small frame in the log.
bool OVDataFile::CopyAt(int64_t to, int64_t from, uint32_t length) {
  if (!StartLog()) return false;
  bool ok = log_.AppendCopy(to, from, length) == 0 && CopyPending(to, from, length);
  CountLogBytes();
  if (!ok) return false;
  uncommitted_ = true;
  g_bytesWritten += length;
  return true;
}

// Every write of the record store: into the log and the pending writes, not
// into the file (Checkpoint).
bool OVDataFile::WriteAt(int64_t offset, const void* data, uint32_t length) {
  if (!StartLog()) return false;
  bool ok = log_.Append(offset, data, length) == 0 && pending_.Write(offset, data, length) == 0;
  CountLogBytes();
  if (!ok) return false;
  uncommitted_ = true;
  g_bytesWritten += length;
  return true;
}

OVDataFile::CachedRecord* OVDataFile::FindCached(int32_t record, int32_t firstBlock) {
  for (auto& c : cache_)
    if (c.record == record && c.firstBlock == firstBlock) return &c;
  return nullptr;
}

void OVDataFile::Forget(int32_t record) {
  cache_.erase(std::remove_if(cache_.begin(), cache_.end(), [&](const CachedRecord& c) { return c.record == record; }),
               cache_.end());
}

void OVDataFile::Remember(int32_t record, const void* data, int32_t length) {
  Forget(record);
  if (static_cast<size_t>(length) > kCacheMaxBytes) return;
  try {
    if (cache_.size() >= kCacheRecords) {
      auto oldest = std::min_element(cache_.begin(), cache_.end(),
                                     [](const CachedRecord& a, const CachedRecord& b) { return a.lastUse < b.lastUse; });
      cache_.erase(oldest);
    }
    cache_.push_back({record, slots_[record].firstBlock, ++useClock_,
                      std::string(static_cast<const char*>(data), static_cast<size_t>(length))});
  } catch (const std::bad_alloc&) {
    Forget(record);
  }
}

// Writes a record's bytes at the start of its run. When the file is known to
// hold an earlier version of it at the same place, only the bytes that differ
// are written; the file ends up the same either way.
int OVDataFile::WriteRecordData(int32_t record, const void* data, int32_t length) {
  int64_t base = BlockOffset(slots_[record].firstBlock);
  const auto* bytes = static_cast<const uint8_t*>(data);
  CachedRecord* known = FindCached(record, slots_[record].firstBlock);
  if (!known) {
    if (!WriteAt(base, data, static_cast<uint32_t>(length))) return 1;
    return 0;
  }
  known->lastUse = ++useClock_;
  const auto* old = reinterpret_cast<const uint8_t*>(known->bytes.data());
  int32_t same = std::min<int32_t>(length, static_cast<int32_t>(known->bytes.size()));
  int32_t i = 0;
  while (i < length) {
    while (i < same && bytes[i] == old[i]) ++i;
    if (i >= length) break;
    int32_t start = i, end = i;
    // Extend the changed run until an unchanged gap of kMergeGap bytes.
    while (end < length) {
      if (end >= same || bytes[end] != old[end]) {
        ++end;
        continue;
      }
      int32_t gap = end;
      while (gap < same && gap - end < kMergeGap && bytes[gap] == old[gap]) ++gap;
      if (gap - end >= kMergeGap || gap >= length) break;
      end = gap;
    }
    if (!WriteAt(base + start, bytes + start, static_cast<uint32_t>(end - start))) {
      Forget(record);
      return 1;
    }
    i = end;
  }
  return 0;
}

// Writes the table as record 0. In place, only the entries changed since its
// last write are written.
int OVDataFile::WriteTable() {
  int32_t first = slots_[0].firstBlock;
  std::vector<std::pair<int32_t, int32_t>> runs;  // first and last entry to write
  try {
    if (tableWritten_ && tableRunFirst_ == first && !allDirty_) {
      std::sort(dirtyEntries_.begin(), dirtyEntries_.end());
      for (int32_t i : dirtyEntries_) {
        if (!runs.empty() && i <= runs.back().second + 2) {
          runs.back().second = std::max(runs.back().second, i);
        } else {
          runs.emplace_back(i, i);
        }
      }
    } else {
      runs.emplace_back(0, slotCount_ - 1);
    }
  } catch (const std::bad_alloc&) {
    return 2;
  }
  tableWritten_ = false;
  std::string raw;
  for (const auto& [low, high] : runs) {
    try {
      raw.resize(static_cast<size_t>(high - low + 1) * kEntrySize);
    } catch (const std::bad_alloc&) {
      return 2;
    }
    auto* p = reinterpret_cast<uint8_t*>(raw.data());
    for (int32_t i = low; i <= high; ++i) EncodeEntry(p + (i - low) * kEntrySize, slots_[i]);
    if (!WriteAt(BlockOffset(first) + static_cast<int64_t>(low) * kEntrySize, raw.data(),
                 static_cast<uint32_t>(raw.size())))
      return 1;
  }
  tableWritten_ = true;
  tableRunFirst_ = first;
  dirtyEntries_.clear();
  allDirty_ = false;
  return 0;
}

int OVDataFile::WriteHeader() {
  uint8_t header[kHeaderSize] = {};
  PutInt32LE(header + kSignatureAt, kSignature);
  PutInt32LE(header + kVersionAt, kVersion);
  PutInt32LE(header + kBlockSizeAt, static_cast<uint32_t>(blockSize_));
  PutInt32LE(header + kBlockCountAt, static_cast<uint32_t>(blockCount_));
  PutInt32LE(header + kSlotCountAt, static_cast<uint32_t>(slotCount_));
  PutInt32LE(header + kTableOffsetAt, static_cast<uint32_t>(GetTableOffset()));
  PutInt32LE(header + kRootRecordAt, static_cast<uint32_t>(rootRecord_));
  int low = 0, high = kHeaderSize;
  if (headerKnown_) {
    while (low < kHeaderSize && header[low] == lastHeader_[low]) ++low;
    while (high > low && header[high - 1] == lastHeader_[high - 1]) --high;
  }
  headerKnown_ = false;
  if (low < high && !WriteAt(low, header + low, static_cast<uint32_t>(high - low))) return 1;
  std::memcpy(lastHeader_, header, sizeof header);
  headerKnown_ = true;
  return 0;
}

int OVDataFile::AddRecord(const void* data, int32_t length, int32_t* recordOut) {
  if (!IsOpen() || readOnly_ || length < 0) return 1;
  int32_t index;
  int rc = FindUnusedEntry(&index);
  if (rc != 0) return rc;
  int32_t n = BlocksFor(length, blockSize_);
  int32_t first;
  rc = AllocateBlocks(n, &first);
  if (rc != 0) return rc;
  if (!WriteAt(BlockOffset(first), data, static_cast<uint32_t>(length))) {
    FreeBlocks(first, n);
    return 1;
  }
  SetEntry(index, {first, n, length, 0});
  SetStamp(index, true);
  flags_ |= kTableDirty;
  rc = Save();
  if (rc != 0) return rc;
  if (recordOut) *recordOut = index;
  return 0;
}

int OVDataFile::ReplaceRecord(int32_t record, const void* data, int32_t length) {
  // Record 0 is the table: only Save replaces it.
  if (!IsOpen() || readOnly_ || record == 0 || !IsRecord(record) || length < 0) return 1;
  // The same bytes again, with nothing pending and an unused entry at hand for
  // the save, would rewrite every byte with its own value: leave them.
  if (flags_ == 0 && unusedCount_ > 0 && length == slots_[record].byteLength) {
    const CachedRecord* known = FindCached(record, slots_[record].firstBlock);
    if (known && known->bytes.size() == static_cast<size_t>(length) &&
        std::memcmp(known->bytes.data(), data, static_cast<size_t>(length)) == 0)
      return 0;
  }
  SetStamp(record, false);  // until the new bytes are in place
  int rc = ReplaceRun(record, BlocksFor(length, blockSize_));
  if (rc != 0) return rc;
  Entry entry = slots_[record];
  entry.byteLength = length;
  SetEntry(record, entry);
  flags_ |= kTableDirty;
  rc = WriteRecordData(record, data, length);
  if (rc != 0) return rc;
  SetStamp(record, true);
  Remember(record, data, length);
  return Save();
}

int OVDataFile::ReplaceRecordChanged(int32_t record, const void* data, int32_t length, const ByteRange* changed,
                                     int32_t changedCount, uint64_t basis) {
  if (!IsOpen() || readOnly_ || record == 0 || !IsRecord(record) || length < 0) return 1;
  if (basis == 0 || GetStoreStamp(record) != basis) return ReplaceRecord(record, data, length);
  int32_t oldLength = slots_[record].byteLength;
  // The same bytes again, with nothing pending and an unused entry at hand for
  // the save, would change no byte of the file (as in ReplaceRecord).
  if (changedCount == 0 && length == oldLength && flags_ == 0 && unusedCount_ > 0) return 0;
  int32_t oldFirst = slots_[record].firstBlock;
  SetStamp(record, false);
  Forget(record);  // its bytes are no longer those remembered
  int rc = ReplaceRun(record, BlocksFor(length, blockSize_));
  if (rc != 0) return rc;
  Entry entry = slots_[record];
  entry.byteLength = length;
  SetEntry(record, entry);
  flags_ |= kTableDirty;
  // Moved to a larger run, the record's old bytes are still at their old
  // place: they are copied over and what changed is written on top.
  int64_t base = BlockOffset(slots_[record].firstBlock);
  bool ok = slots_[record].firstBlock == oldFirst ||
            CopyAt(base, BlockOffset(oldFirst), static_cast<uint32_t>(std::min(length, oldLength)));
  ok = ok && WriteRanges(base, static_cast<const uint8_t*>(data), length, oldLength, changed, changedCount);
  if (!ok) return 1;
  SetStamp(record, true);
  return Save();
}

// Writes the changed ranges that lie within both versions and whatever the new
// version holds beyond the old one's end; ranges closer than kMergeGap are
// written as one.
bool OVDataFile::WriteRanges(int64_t base, const uint8_t* data, int32_t length, int32_t oldLength,
                             const ByteRange* changed, int32_t changedCount) {
  int32_t kept = std::min(length, oldLength);
  std::vector<ByteRange> runs;
  try {
    for (int32_t i = 0; i < changedCount; ++i) {
      int32_t from = std::max(changed[i].from, 0), to = std::min(changed[i].to, kept);
      if (from < to) runs.push_back({from, to});
    }
    if (length > oldLength) runs.push_back({oldLength, length});
  } catch (const std::bad_alloc&) {
    return WriteAt(base, data, static_cast<uint32_t>(length));
  }
  std::sort(runs.begin(), runs.end(), [](const ByteRange& a, const ByteRange& b) { return a.from < b.from; });
  size_t out = 0;
  for (const ByteRange& r : runs) {
    if (out > 0 && r.from <= runs[out - 1].to + kMergeGap) {
      runs[out - 1].to = std::max(runs[out - 1].to, r.to);
    } else {
      runs[out++] = r;
    }
  }
  for (size_t i = 0; i < out; ++i) {
    if (!WriteAt(base + runs[i].from, data + runs[i].from, static_cast<uint32_t>(runs[i].to - runs[i].from)))
      return false;
  }
  return true;
}

uint64_t OVDataFile::GetStoreStamp(int32_t record) const {
  if (!IsOpen() || record < 0 || static_cast<size_t>(record) >= stamps_.size()) return 0;
  return stamps_[static_cast<size_t>(record)];
}

void OVDataFile::SetStamp(int32_t record, bool known) {
  if (record < 0) return;
  auto at = static_cast<size_t>(record);
  if (!known) {
    if (at < stamps_.size()) stamps_[at] = 0;
    return;
  }
  if (at >= stamps_.size()) {
    try {
      stamps_.resize(std::max(at + 1, static_cast<size_t>(slotCount_)), 0);
    } catch (const std::bad_alloc&) {
      return;  // left unknown: the next replacement writes the whole record
    }
  }
  stamps_[at] = ++stampClock_;
}

int OVDataFile::AddRecord(const IOVConstString* data, int32_t* recordOut) {
  return AddRecord(data->GetData(), data->GetLength(), recordOut);
}

int OVDataFile::ReplaceRecord(int32_t record, const IOVConstString* data) {
  return ReplaceRecord(record, data->GetData(), data->GetLength());
}

int OVDataFile::ReadRecord(int32_t record, IOVString* out) {
  if (!IsRecord(record)) return 1;
  int32_t length = slots_[record].byteLength;
  // A record that would end beyond the file is not allocated for.
  if (BlockOffset(slots_[record].firstBlock) + length > ContentSize()) return 1;
  char* chars = out->SetLength(length);
  if (!chars) return 2;
  if (length > 0 &&
      !ReadAt(BlockOffset(slots_[record].firstBlock), chars, static_cast<uint32_t>(length)))
    return 1;
  return 0;
}

int OVDataFile::Save() {
  if (!IsOpen() || readOnly_) return 1;
  if (flags_ & kSaving) return 0;
  flags_ |= kSaving;
  if (flags_ & kTableDirty) {
    // One unused entry first, so that the table neither grows nor moves in
    // memory while it is written.
    int rc = 0;
    if (unusedCount_ == 0) rc = GrowTable();
    if (rc == 0) rc = ReplaceRun(0, BlocksFor(slotCount_ * kEntrySize, blockSize_));
    if (rc == 0) {
      Entry table = slots_[0];
      table.byteLength = slotCount_ * kEntrySize;
      SetEntry(0, table);
      rc = WriteTable();
    }
    if (rc != 0) {
      flags_ &= ~kSaving;
      return rc;
    }
    flags_ &= ~kTableDirty;
    flags_ |= kHeaderDirty;  // the table may have moved
  }
  int rc = 0;
  if (flags_ & kHeaderDirty) {
    rc = WriteHeader();
    if (rc == 0) flags_ &= ~kHeaderDirty;
  }
  flags_ &= ~kSaving;
  return rc;
}

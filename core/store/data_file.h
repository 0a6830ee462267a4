#pragma once
// OVDataFile: a record store in one file. A fixed header, a table of entries and
// a block area; each record is a run of consecutive blocks, numbered by its
// table entry. Space given up by a record becomes a free extent in the same
// table and is reused first-fit. The table itself is record 0.
//
// Result codes: 0 success, 1 read/write failure or a record number that names
// no record, 2 out of memory, 6 the file cannot be opened or has a wrong format
// (logged through DebugLog).
//
// Crash safety: every write goes to a log beside the file (the file's name
// plus ".wal", data_file_log.h) and into memory, never straight into the file.
// Commit ends a save with a commit frame, without a sync. The file changes only
// at a checkpoint: the writes pending since the last one are written as a log
// of their own, synced and moved into the log's place, and only then into the
// file, which is synced. A stop at any moment (process killed, power lost)
// therefore leaves a file that the next Open brings to the last commit, or
// after a power loss to a commit no older than the last sync. Checkpoints come
// at a commit once two seconds passed since the last one, when the log or the
// memory held grows large, and on Sync and Close; Close removes the log. Open
// replays a log left by a stopped run (and removes one left beside another
// file); a read-only open refuses a file that needs it.
//
// Files on disk are untrusted: Open checks the header and every table entry
// (runs inside the block area, no two runs overlapping) before any record is
// used, and no length taken from the file drives an allocation beyond the bytes
// the file holds. Not thread-safe; the owner serialises all calls.
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/store/data_file_log.h"
#include "core/store/file_store.h"
#include "core/object/ov_object.h"
#include "core/object/ov_string.h"
#include "core/store/pending_writes.h"

class OVDataFile : public OVObject {
 public:
  struct Entry {
    int32_t firstBlock;  // -1: unused
    int32_t blockCount;
    int32_t byteLength;
    int32_t isFree;
  };

  // Writes a new, empty file, replacing an existing one; 0 or 1. A block size
  // below 64 becomes 64. The file appears whole or not at all (it is written
  // beside and moved into place).
  static int Create(const IOVConstString* fileName, int32_t blockSize, int32_t initialSlots);
  // Moves a closed data file over another in one step, first settling a log
  // the replaced file may have left; 0 or 1.
  static int Install(const IOVConstString* from, const IOVConstString* to);
  // Whether the file's log holds committed saves not yet in the file (a run
  // stopped before its checkpoint): a read-only open refuses such a file.
  static bool HasPendingUpdate(const IOVConstString* fileName);

  OVDataFile();  // no file name: made by the class descriptor only
  explicit OVDataFile(const IOVConstString* fileName);  // no file access
  ~OVDataFile() override;                               // Close()
  OVDataFile(const OVDataFile&) = delete;
  OVDataFile& operator=(const OVDataFile&) = delete;

  // Exclusive; replays a log left by an interrupted run. 0, 2 (no memory for
  // the table) or 6.
  int Open();
  // Opens for reading only, shared with other readers: refused (6) while a
  // writer has the file open, and writers are refused while it stays open;
  // 6 also (logged) when the log holds an update not yet in the file, which
  // opening for writing completes. Every store then fails with 1 and Close
  // writes nothing.
  int OpenReadOnly();
  // Commits, checkpoints, removes the log and closes; an error leaves the file
  // open. Read-only: closes.
  int Close();
  // Writes the table and the header when they are dirty (into the log).
  int Save();
  // Ends a save: Save, then the log's commit frame. What was written up to
  // here is what the next Open finds after a stop. Syncs when due (above).
  int Commit();
  // Commit, then a checkpoint: the file survives a power loss as it is now.
  int Sync();

  // When a commit also syncs; tests and benchmarks may change it.
  struct SyncPolicy {
    uint32_t intervalMs;  // since the last sync
    int64_t logBytes;     // the log's size
    size_t pendingBytes;  // bytes held in memory for the checkpoint
  };
  static constexpr SyncPolicy kDefaultSyncPolicy{2000, 128 << 20, 32u << 20};
  void SetSyncPolicy(const SyncPolicy& policy) { policy_ = policy; }
  // Each stores and saves at once; the file is consistent after each call.
  int AddRecord(const IOVConstString* data, int32_t* recordOut);
  int ReplaceRecord(int32_t record, const IOVConstString* data);
  int AddRecord(const void* data, int32_t length, int32_t* recordOut);
  int ReplaceRecord(int32_t record, const void* data, int32_t length);

  // Byte offsets [from, to) within a record.
  struct ByteRange {
    int32_t from;
    int32_t to;
  };
  // A stamp of the bytes this object last stored for the record; it changes
  // with every store and is 0 when they are not known (not stored since Open,
  // or a failed write).
  uint64_t GetStoreStamp(int32_t record) const;
  // ReplaceRecord for a caller that knows what changed: data differs from the
  // bytes stored when GetStoreStamp gave `basis` only inside the ranges and
  // beyond their length. While that version is still what the file holds and
  // the record keeps its place, only those bytes are written; otherwise the
  // whole record is, as by ReplaceRecord. The file ends up the same either way.
  int ReplaceRecordChanged(int32_t record, const void* data, int32_t length, const ByteRange* changed,
                           int32_t changedCount, uint64_t basis);
  // The record's bytes, exactly its length (SetLength); 1 for a number that
  // names no record or a record beyond the end of the file.
  int ReadRecord(int32_t record, IOVString* out);
  int32_t GetRootRecord() const { return rootRecord_; }
  void SetRootRecord(int32_t record);  // written by the next save

  // Nothing pending and an unused entry at hand: replacing a record with the
  // bytes it already holds would then change no byte of the file.
  bool IsSettled() const { return IsOpen() && flags_ == 0 && unusedCount_ > 0; }

  // For inspection.
  bool IsOpen() const { return file_ != nullptr; }
  bool IsReadOnly() const { return readOnly_; }
  bool IsRecord(int32_t record) const;  // a used entry that is not a free extent
  int32_t GetRecordLength(int32_t record) const;  // -1 when no record
  const OVString& GetFileName() const { return fileName_; }
  int32_t GetBlockSize() const { return blockSize_; }
  int32_t GetBlockCount() const { return blockCount_; }
  int32_t GetSlotCount() const { return slotCount_; }
  int32_t GetTableOffset() const;
  const Entry* GetEntry(int32_t index) const;  // null when out of range or closed

  // Bytes the record store wrote into data files in this process: what the
  // files' contents changed by. (For measuring.)
  static uint64_t GetBytesWritten();
  // Bytes that reached storage for them: the logs, the checkpoints and the
  // replays of logs.
  static uint64_t GetDiskBytesWritten();

  static const OVObjectClass<OVDataFile> kClass;  // class id 25, no members

 private:
  enum Flags : uint32_t { kHeaderDirty = 1, kTableDirty = 2, kSaving = 4 };

  int Fail(int code);  // closes and frees the table, returns code
  int OpenAs(bool readOnly);
  int Recover();       // settles a log left beside the file; 0 or 6
  int Checkpoint(bool restartLog);
  int CheckpointPending(const std::string& path);
  int WriteFreshLog(const std::string& path);
  bool StartLog();
  DataFileLog::Base SessionBase();
  bool CopyAt(int64_t to, int64_t from, uint32_t length);
  bool CopyPending(int64_t to, int64_t from, uint32_t length);
  void CountLogBytes();
  bool SyncDue() const;
  bool ReadAt(int64_t offset, void* buffer, uint32_t length);
  int64_t ContentSize() const;  // the file's size with the pending writes
  bool CheckTable(int32_t tableOffset);
  int FindUnusedEntry(int32_t* indexOut);
  int GrowTable();
  int AllocateBlocks(int32_t n, int32_t* firstOut);
  int FreeBlocks(int32_t first, int32_t n);
  int ReplaceRun(int32_t record, int32_t n);
  int WriteRecordData(int32_t record, const void* data, int32_t length);
  bool WriteRanges(int64_t base, const uint8_t* data, int32_t length, int32_t oldLength, const ByteRange* changed,
                   int32_t changedCount);
  void SetStamp(int32_t record, bool known);
  int WriteTable();
  int WriteHeader();
  bool WriteAt(int64_t offset, const void* data, uint32_t length);
  int64_t BlockOffset(int32_t block) const;
  void Touch(int32_t index);  // an entry changed since the table was last written
  void SetEntry(int32_t index, const Entry& entry);
  int IndexEntries();  // rebuilds the lookups below from the table; 0 or 2
  int ResizeFit(int32_t slots);
  void NoteExtent(int32_t index, bool add);  // a free extent enters or leaves the lookups
  void SetFit(int32_t index, int32_t blocks);
  int32_t FirstFit(int32_t n) const;  // first free extent in table order with n blocks, or -1

  // Recently replaced records with the bytes the file now holds for them, so
  // that a replacement in place writes only the bytes that changed.
  struct CachedRecord {
    int32_t record;
    int32_t firstBlock;
    uint64_t lastUse;
    std::string bytes;
  };
  CachedRecord* FindCached(int32_t record, int32_t firstBlock);
  void Remember(int32_t record, const void* data, int32_t length);
  void Forget(int32_t record);

  OVString fileName_;
  int32_t blockSize_ = 0;
  int32_t blockCount_ = 0;
  int32_t rootRecord_ = 0;
  FileStore* store_ = nullptr;
  std::unique_ptr<StoredFile> file_;
  bool readOnly_ = false;
  int64_t fileSize_ = 0;  // of the file itself, without the pending writes
  DataFileLog log_;
  PendingWrites pending_;
  bool uncommitted_ = false;  // written since the last commit
  bool broken_ = false;       // a checkpoint failed half-way: no more writes
  bool logReplaced_ = false;  // a checkpoint put a log in place (closed)
  uint64_t logCounted_ = 0;   // of the log's bytes, those counted
  uint32_t lastSync_ = 0;     // tick of the last checkpoint (or of Open)
  SyncPolicy policy_ = kDefaultSyncPolicy;
  int32_t slotCount_ = 0;
  Entry* slots_ = nullptr;
  uint32_t flags_ = 0;
  // Lookups over the table: the free extents in table order, the number of
  // unused entries and a bound below which none is unused.
  std::set<int32_t> freeExtents_;
  // Free extents by first block and by the block after their end (extents
  // never overlap), and a tree over the table of the largest free extent in
  // each span of entries, for first fit without a walk over all of them.
  std::unordered_map<int32_t, int32_t> extentAt_;
  std::unordered_map<int32_t, int32_t> extentEnd_;
  std::vector<int32_t> fitTree_;
  int32_t fitLeaves_ = 0;
  int32_t unusedCount_ = 0;
  int32_t firstUnused_ = 0;

  // The table on disk equals the one in memory except the entries listed in
  // dirtyEntries_ (all of them when allDirty_), unless tableWritten_ is false
  // (never written to its current run, or a write failed).
  bool tableWritten_ = false;
  int32_t tableRunFirst_ = -1;
  std::vector<int32_t> dirtyEntries_;
  bool allDirty_ = false;
  std::vector<CachedRecord> cache_;
  uint64_t useClock_ = 0;
  uint8_t lastHeader_[60] = {};  // the header on disk, when headerKnown_
  bool headerKnown_ = false;
  // Per record, the stamp of its last store (GetStoreStamp).
  std::vector<uint64_t> stamps_;
  uint64_t stampClock_ = 0;
};

#pragma once
// The data file's write-ahead log: a side file beside the data file (its name
// plus ".wal") that receives every write before the data file does. Writes are
// appended as frames; a commit frame ends a save. The data file itself is only
// written at a checkpoint, once a log of the writes pending (a checkpoint's
// log, built as ".wal.new") has reached the disk and taken the log's place, so
// a stop at any moment leaves a log whose committed frames bring the file to
// the last save. A frame that did not fully reach the disk (torn, reordered or
// missing before a power loss) breaks the checksum chain, and everything after
// it is ignored.
//
// Layout (all integers 32-bit little-endian):
//   header, 40 bytes: magic 0x4C57564D ("MVWL"), version 1, generation,
//     kind (0: the log of a session, 1: a checkpoint's), the data file's
//     size when the log began, 0, a checksum (64 bits) of the data file's
//     60-byte header then, and a checksum (64 bits) of the first 32 bytes
//   frames, each 24 bytes and then `length` data bytes: kind (1 write, 2
//     commit, 3 copy), generation, offset in the data file, length, checksum
//     (64 bits) chained from the previous frame's over the first 16 bytes and
//     the data. A write's data are the bytes written at the offset; a copy's
//     are 8 bytes, source offset and count: the count bytes the data file
//     held at the source, at that point of the log, go to the offset (a
//     record moved to a larger run, mostly unchanged).
// A session's log is only ever replayed over the data file as it was when the
// log started (a checkpoint replaces the log before it changes the file), so a
// copy finds at its source what it found when it was logged; a data file that
// differs from that (in size or header) is not the log's, and the log is
// stale. A checkpoint's log holds only writes, whatever the file held.
// The generation changes whenever the log starts afresh, so frames of an
// earlier generation left beyond the end never pass as current.
#include <cstdint>
#include <memory>
#include <string>

#include "core/store/file_store.h"

namespace dflog {

inline constexpr uint32_t kMagic = 0x4C57564D;
inline constexpr uint32_t kVersion = 1;
inline constexpr int32_t kHeaderSize = 40;
inline constexpr uint32_t kSessionLog = 0;
inline constexpr uint32_t kCheckpointLog = 1;
inline constexpr int32_t kFrameHeaderSize = 24;
inline constexpr uint32_t kWriteFrame = 1;
inline constexpr uint32_t kCommitFrame = 2;
inline constexpr uint32_t kCopyFrame = 3;
inline constexpr uint32_t kCopyDataSize = 8;

}  // namespace dflog

class DataFileLog {
 public:
  static std::string PathFor(const std::string& dataPath) { return dataPath + ".wal"; }
  // Where a checkpoint builds the log that takes the log's place.
  static std::string FreshPathFor(const std::string& dataPath) { return dataPath + ".wal.new"; }

  // What a log left by an earlier run holds.
  // The data file a log belongs to.
  struct Base {
    uint32_t kind = dflog::kSessionLog;
    uint32_t fileSize = 0;
    uint64_t headerChecksum = 0;
  };
  static uint64_t Checksum(const void* data, size_t length);
  // Whether a log with that base may be replayed over a data file of that
  // size and 60-byte header.
  static bool Belongs(const Base& base, int64_t fileSize, const uint8_t* header);

  // What a log left by an earlier run holds.
  struct Scan {
    bool valid = false;        // a header of this format
    Base base;
    int64_t committedEnd = 0;  // end of the last commit frame (0: nothing committed)
    int64_t commits = 0;
  };
  // Reads the log through its checksum chain; false only on a read failure
  // or when memory runs out.
  static bool Inspect(StoredFile* log, Scan* scan);
  // What the frames of a log are applied to.
  class Target {
   public:
    virtual bool Write(int64_t offset, const void* data, uint32_t length) = 0;
    virtual bool Copy(int64_t to, int64_t from, uint32_t length) = 0;

   protected:
    ~Target() = default;
  };
  // Applies every frame before scan.committedEnd, in log order; false on a
  // failure.
  static bool Replay(StoredFile* log, const Scan& scan, Target* target);

  DataFileLog() = default;
  ~DataFileLog() = default;
  DataFileLog(const DataFileLog&) = delete;
  DataFileLog& operator=(const DataFileLog&) = delete;

  // Creates the log (replacing any file of that name) with a new generation;
  // 0 or 1.
  int Start(FileStore* store, const std::string& path, const Base& base);
  bool IsStarted() const { return file_ != nullptr; }
  // Buffered; the frames reach the file by Commit, or earlier when many.
  int Append(int64_t offset, const void* data, uint32_t length);
  // A copy of `length` bytes from `from` to `to` (the ranges do not overlap).
  int AppendCopy(int64_t to, int64_t from, uint32_t length);
  // Writes the buffered frames and a commit frame (no sync); 0 or 1.
  int Commit();
  int Sync();    // the log so far survives a power loss; 0 or 1
  void Close();  // closes it and leaves it in place
  bool HasFrames() const { return end_ > dflog::kHeaderSize || !buffer_.empty(); }
  int64_t Size() const { return end_ + static_cast<int64_t>(buffer_.size()); }
  // Bytes written to the log file (frames and header) since Start.
  uint64_t BytesWritten() const { return written_; }

 private:
  int WriteHeader(const Base& base);
  int Flush();
  void AddFrame(uint32_t kind, int64_t offset, const void* data, uint32_t length, bool withData);

  std::unique_ptr<StoredFile> file_;
  uint32_t generation_ = 0;
  uint64_t chain_ = 0;   // checksum of the last frame appended
  int64_t end_ = 0;      // bytes in the file
  std::string buffer_;   // frames not yet written
  bool failed_ = false;  // a write failed: the chain on disk is broken
  uint64_t written_ = 0;
};

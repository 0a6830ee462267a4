#pragma once
// The data file's write-ahead log: a side file beside the data file (its name
// plus ".wal") that receives every write before the data file does. Writes are
// appended as frames; a commit frame ends a save. The data file itself is only
// written at a checkpoint, after the log has reached the disk, so a stop at any
// moment leaves it as it was at the last checkpoint, and the log's committed
// frames bring it to the last save. A frame that did not fully reach the disk
// (torn, reordered or missing before a power loss) breaks the checksum chain,
// and everything after it is ignored.
//
// Layout (all integers 32-bit little-endian):
//   header, 24 bytes: magic 0x4C57564D ("MVWL"), version 1, generation,
//     0, checksum (64 bits) of the first 16 bytes
//   frames, each 24 bytes and then `length` data bytes: kind (1 write, 2
//     commit), generation, offset in the data file, length, checksum (64
//     bits) chained from the previous frame's over the first 16 bytes and
//     the data
// The generation changes whenever the log starts afresh, so frames of an
// earlier generation left beyond the end never pass as current.
#include <cstdint>
#include <memory>
#include <string>

#include "core/file_store.h"

namespace dflog {

inline constexpr uint32_t kMagic = 0x4C57564D;
inline constexpr uint32_t kVersion = 1;
inline constexpr int32_t kHeaderSize = 24;
inline constexpr int32_t kFrameHeaderSize = 24;
inline constexpr uint32_t kWriteFrame = 1;
inline constexpr uint32_t kCommitFrame = 2;

}  // namespace dflog

class DataFileLog {
 public:
  static std::string PathFor(const std::string& dataPath) { return dataPath + ".wal"; }
  // Where a checkpoint builds the log that takes the log's place.
  static std::string FreshPathFor(const std::string& dataPath) { return dataPath + ".wal.new"; }

  // What a log left by an earlier run holds.
  struct Scan {
    bool valid = false;        // a header of this format
    int64_t committedEnd = 0;  // end of the last commit frame (0: nothing committed)
    int64_t commits = 0;
  };
  // Reads the log through its checksum chain; false only on a read failure
  // or when memory runs out.
  static bool Inspect(StoredFile* log, Scan* scan);
  // Writes the data of every write frame before scan.committedEnd into the
  // data file, in log order; false on a failure. Counts what it writes.
  static bool Replay(StoredFile* log, const Scan& scan, StoredFile* data, uint64_t* bytesWritten);

  DataFileLog() = default;
  ~DataFileLog() = default;
  DataFileLog(const DataFileLog&) = delete;
  DataFileLog& operator=(const DataFileLog&) = delete;

  // Creates the log (replacing any file of that name) with a new generation;
  // 0 or 1.
  int Start(FileStore* store, const std::string& path);
  bool IsStarted() const { return file_ != nullptr; }
  // Buffered; the frames reach the file by Commit, or earlier when many.
  int Append(int64_t offset, const void* data, uint32_t length);
  // Writes the buffered frames and a commit frame (no sync); 0 or 1.
  int Commit();
  int Sync();    // the log so far survives a power loss; 0 or 1
  void Close();  // closes it and leaves it in place
  bool HasFrames() const { return end_ > dflog::kHeaderSize || !buffer_.empty(); }
  int64_t Size() const { return end_ + static_cast<int64_t>(buffer_.size()); }
  // Bytes written to the log file (frames and header) since Start.
  uint64_t BytesWritten() const { return written_; }

 private:
  int WriteHeader();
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

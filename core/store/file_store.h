#pragma once
// Where the record data file keeps its bytes: named files on the disk, or, for
// tests and fuzzing, files in memory (memory_file_store.h). The data file and
// its log reach storage only through these calls, so every write and every
// sync can be watched and replayed.
#include <cstdint>
#include <memory>
#include <string>

// One open file. Failed calls set os::lastError().
class StoredFile {
 public:
  virtual ~StoredFile() = default;
  // Exactly n bytes at offset; a file that ends sooner is a failure.
  virtual bool ReadAt(int64_t offset, void* buffer, uint32_t n) = 0;
  // All n bytes at offset; a gap before them reads as zeros.
  virtual bool WriteAt(int64_t offset, const void* data, uint32_t n) = 0;
  virtual int64_t Size() = 0;  // -1 on failure
  virtual bool Truncate(int64_t size) = 0;
  // The bytes written so far survive a power loss once this returns true.
  virtual bool Sync() = 0;
};

class FileStore {
 public:
  enum class Access {
    kRead,       // an existing file, others may read it too but not write it
    kReadWrite,  // an existing file, no one else
    kCreate,     // new or emptied, no one else
  };

  virtual ~FileStore() = default;
  // Null on failure, with os::lastError() set.
  virtual std::unique_ptr<StoredFile> Open(const std::string& path, Access access) = 0;
  virtual bool Exists(const std::string& path) = 0;
  virtual bool Remove(const std::string& path) = 0;
  // Moves `from` over `to` in one step.
  virtual bool Rename(const std::string& from, const std::string& to) = 0;
  // The directory entry of `path` (created, renamed or removed) survives a
  // power loss once this returns true.
  virtual bool SyncDirectory(const std::string& path) = 0;

  // The store data files use: the disk, unless a ScopedFileStore says otherwise.
  static FileStore& Current();
};

// Makes another store current for its lifetime (tests and fuzzing; one thread).
class ScopedFileStore {
 public:
  explicit ScopedFileStore(FileStore* store);
  ~ScopedFileStore();
  ScopedFileStore(const ScopedFileStore&) = delete;
  ScopedFileStore& operator=(const ScopedFileStore&) = delete;

 private:
  FileStore* previous_;
};

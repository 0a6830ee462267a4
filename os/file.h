#pragma once
#include <cstdint>
#include <string>

namespace os {

// An open file. Move-only; closes itself. Failed calls set os::lastError().
class File {
 public:
  enum class Mode {
    kRead,          // existing file, shared for reading
    kReadShared,    // existing file, shared with readers only: refused while a
                    // writer has it open, and keeps writers out while open
    kReadWrite,     // existing file, exclusive read-write
    kCreateAlways,  // new or truncated, exclusive read-write
    kCreateNew,     // fails with kErrFileExists when present
    kAppend,        // open always, write at the end, others may read
  };

  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  bool open(const char* path, Mode mode);
  void close();
  bool isOpen() const;

  bool seek(uint64_t offset);  // absolute
  bool seekEnd();
  // Reads up to n bytes; *got receives the count (0 at the end of the file).
  bool read(void* buffer, uint32_t n, uint32_t* got);
  // Reads exactly n bytes; a short file is a failure.
  bool readExact(void* buffer, uint32_t n);
  bool write(const void* data, uint32_t n);  // whole write or failure
  bool flush();                              // to the disk
  bool truncateHere();                       // the file ends at the current position
  int64_t size() const;                      // -1 on failure

 private:
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
};

bool deleteFile(const char* path);
bool moveFileReplace(const char* from, const char* to);
// Copies contents and, as on Windows, what the system keeps beside them (on
// POSIX the permission bits: a copied program stays runnable).
bool copyFile(const char* from, const char* to, bool failIfExists);
// Gives `to` the permission bits of `from` (POSIX), so that a file written
// anew keeps what the file it replaces had; nothing to do on Windows.
bool copyPermissions(const char* from, const char* to);
// Makes a created, renamed or removed name in the directory that holds `path`
// durable (POSIX: fsync of the directory). NTFS journals its directory changes
// itself and a directory cannot be flushed through a plain handle: on Windows
// nothing to do.
bool syncDirectoryOf(const char* path);
// Size and last-write time (nanoseconds since 1970 on every target, in the
// file system's own steps) of a file; false when it cannot be told.
bool fileSizeAndTime(const char* path, int64_t* size, int64_t* modified);
bool createDirectory(const char* path);
bool removeDirectory(const char* path);
bool isDirectory(const char* path);

// Enumerates the entries matching a pattern with * and ? wildcards in its last
// component ("dir\*.*" matches every entry, "." and ".." included).
class FindFiles {
 public:
  FindFiles() = default;
  ~FindFiles();
  FindFiles(const FindFiles&) = delete;
  FindFiles& operator=(const FindFiles&) = delete;

  bool first(const char* pattern);  // false when nothing matches
  bool next();
  const std::string& name() const { return name_; }
  bool isDirectory() const { return isDirectory_; }

 private:
  void close();
  std::string name_;
  bool isDirectory_ = false;
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  void* dir_ = nullptr;
  std::string directory_;
  std::string pattern_;
  bool matchNext();
#endif
};

}  // namespace os

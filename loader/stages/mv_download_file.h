#pragma once
// One program file being fetched from the Executables server. Nothing is
// written under the target's own name: the bytes the server sends are
// written beside it as TARGET.part as their blocks arrive (for a compressed
// file its compressed bytes, read back and decompressed once complete), and
// the complete file becomes TARGET.new (synced), which the program update
// then moves into place (program_file_replacement.h). Used by the worker alone, except that the
// download estimate copies `path` (CopyPath) on the primary thread: `path` is
// replaced only under the loader's lock.
#include <cstdint>

#include "core/object/ov_object.h"
#include "core/object/ov_string.h"
#include "os/file.h"
#include "os/sync.h"

// Flag word of the server's file list.
inline constexpr uint32_t kDownloadCompressed = 1;
inline constexpr uint32_t kDownloadOptional = 2;
inline constexpr uint32_t kDownloadRequired = 4;

// Ceilings on what a server may announce: the size of any file as sent, the
// memory held for a compressed file until it is complete (a 32-bit process
// has about 2 GiB of address space), and what one decompresses to.
inline constexpr int32_t kMaxProgramFileBytes = 1 << 30;
inline constexpr int32_t kMaxCompressedFileBytes = 256 << 20;
inline constexpr uint32_t kMaxDecompressedFileBytes = 1u << 30;

class MVDownloadFile : public OVObject {
 public:
  // `name` is the plain file name from the server's list; `pathLock` guards
  // `path` (the loader's lock; null in a record no other thread sees).
  MVDownloadFile(const char* name, uint32_t flags, os::RecursiveLock* pathLock);
  ~MVDownloadFile() override;  // Abort()
  MVDownloadFile(const MVDownloadFile&) = delete;
  MVDownloadFile& operator=(const MVDownloadFile&) = delete;

  // Makes `targetPath` the file's path and prepares it for writing:
  // TARGET.part created, replacing any there (a compressed file of more than
  // kMaxCompressedFileBytes is refused). 1, or 0 with `lastError` set.
  int Open(const char* targetPath);
  // The same for a file whose TARGET.part holds its first `offset` bytes
  // already (download_resume.h): the part is opened at that offset and
  // cut there, and `received` is the offset.
  int OpenResumed(const char* targetPath, int32_t offset);
  // Appends a block at `received`. 1, or 0 with `lastError` set; a block that
  // would not fit the announced size is refused.
  int Write(const uint8_t* data, uint32_t length);
  // Completes the file as TARGET.new beside `targetPath`: TARGET.part
  // decompressed into it (at most maxBytes) and deleted when compressed, else
  // synced and renamed. 1 on success, with the new file on the disk.
  int Finish(const char* targetPath, uint64_t maxBytes);
  // The new file has been handed to the replacement: Abort leaves it.
  void KeepStaged() { kept_ = true; }
  // The download stopped halfway and can go on later: Abort leaves TARGET.part.
  void KeepPartial() { keptPartial_ = true; }
  // Abandons the file: drops the memory and deletes TARGET.part and
  // TARGET.new unless kept; the file at the target was never touched. Safe
  // to call more than once.
  void Abort();

  bool IsCompressed() const { return (flags & kDownloadCompressed) != 0; }
  bool IsOptional() const { return (flags & kDownloadOptional) != 0; }
  // The size the complete compressed data states in its gzip trailer; false
  // when it is too short to hold one or cannot be read back.
  bool CompressedTrailerSize(uint32_t* bytes);
  // A private copy of `path`, taken under the lock (for another thread).
  OVString CopyPath() const;

  OVString path;     // the list name; the target path once opened
  int32_t size = 0;  // as sent (compressed size for compressed files)
  int32_t received = 0;
  int32_t packetSize = 4096;  // bytes to ask for next
  uint32_t lastPacketMs = 0;
  uint32_t totalMs = 0;
  uint8_t* buffer = nullptr;  // the whole served file, read back to decompress it
  uint32_t flags = 0;
  int lastError = -1;  // system error code of the last failed file operation
  int fileId = -1;
  os::File handle;  // TARGET.part

 private:
  void SetPath(const char* text);
  void FreeBuffer();
  // The complete served bytes from TARGET.part into `buffer`.
  bool LoadServedBytes();

  OVString Beside(const char* ending) const;

  os::RecursiveLock* pathLock_;
  bool opened_ = false;       // `path` names the target
  bool kept_ = false;         // TARGET.new belongs to the replacement
  bool keptPartial_ = false;  // TARGET.part is kept for a resumed download
};

#include "loader/stages/mv_download_file.h"

#include <cstring>

#include "core/base/debug_log.h"
#include "loader/stages/program_file_record.h"
#include "net/gunzip_file.h"
#include "os/error.h"
#include "os/memory.h"

MVDownloadFile::MVDownloadFile(const char* name, uint32_t flags, os::RecursiveLock* pathLock)
    : OVObject(nullptr), path(name), flags(flags), pathLock_(pathLock) {}

MVDownloadFile::~MVDownloadFile() { Abort(); }

void MVDownloadFile::SetPath(const char* text) {
  OVString copy(text);
  if (pathLock_ != nullptr) pathLock_->lock();
  path = copy;
  if (pathLock_ != nullptr) pathLock_->unlock();
}

OVString MVDownloadFile::CopyPath() const {
  if (pathLock_ != nullptr) pathLock_->lock();
  // Built from the characters while the lock is held, so SetPath cannot replace the text halfway
  // through the copy.
  OVString copy(path.GetCString(), path.GetLength());
  if (pathLock_ != nullptr) pathLock_->unlock();
  return copy;
}

OVString MVDownloadFile::Beside(const char* ending) const {
  OVString beside(path.GetCString(), path.GetLength());
  beside.Append(ending, static_cast<int32_t>(strlen(ending)));
  return beside;
}

void MVDownloadFile::FreeBuffer() {
  os::heapFree(buffer);
  buffer = nullptr;
}

int MVDownloadFile::Open(const char* targetPath) {
  SetPath(targetPath);
  opened_ = true;
  FreeBuffer();
  // A compressed file is decompressed from memory once complete.
  if (IsCompressed() && (size < 0 || size > kMaxCompressedFileBytes)) {
    lastError = os::kErrNotEnoughMemory;
    return 0;
  }
  if (!handle.open(Beside(kPartialEnding).GetCString(), os::File::Mode::kCreateAlways)) {
    lastError = os::lastError();
    return 0;
  }
  return 1;
}

int MVDownloadFile::OpenResumed(const char* targetPath, int32_t offset) {
  SetPath(targetPath);
  opened_ = true;
  bool tooLarge = IsCompressed() && size > kMaxCompressedFileBytes;
  if (tooLarge || offset <= 0 || offset > size) {
    lastError = os::kErrInvalidParameter;
    return 0;
  }
  if (!handle.open(Beside(kPartialEnding).GetCString(), os::File::Mode::kReadWrite) ||
      !handle.seek(static_cast<uint64_t>(offset)) || !handle.truncateHere()) {
    lastError = os::lastError();
    handle.close();
    return 0;
  }
  received = offset;
  return 1;
}

int MVDownloadFile::Write(const uint8_t* data, uint32_t length) {
  if (received < 0 || static_cast<int64_t>(received) + length > size) {
    lastError = os::kErrInvalidParameter;
    return 0;
  }
  if (!handle.write(data, length)) {
    lastError = os::lastError();
    return 0;
  }
  lastError = 0;
  return 1;
}

bool MVDownloadFile::LoadServedBytes() {
  if (buffer != nullptr) return true;
  if (received < 0 || received > kMaxCompressedFileBytes || !handle.seek(0)) {
    lastError = received < 0 ? os::kErrInvalidParameter : os::lastError();
    return false;
  }
  // One byte more, so that an empty file also has a buffer.
  buffer = static_cast<uint8_t*>(os::heapAlloc(static_cast<size_t>(received) + 1));
  if (buffer == nullptr) {
    lastError = os::kErrNotEnoughMemory;
    return false;
  }
  if (!handle.readExact(buffer, static_cast<uint32_t>(received))) {
    lastError = os::lastError();
    FreeBuffer();
    return false;
  }
  return true;
}

bool MVDownloadFile::CompressedTrailerSize(uint32_t* bytes) {
  return LoadServedBytes() && GzipTrailerSize(buffer, static_cast<uint32_t>(received), bytes);
}

int MVDownloadFile::Finish(const char* targetPath, uint64_t maxBytes) {
  (void)targetPath;  // `path` is the target since Open
  OVString staged = Beside(kStagedEnding);
  if (IsCompressed()) {
    if (!LoadServedBytes()) return 0;
    handle.close();
    int done =
        GunzipToFileLimited(buffer, static_cast<uint32_t>(received), staged.GetCString(), maxBytes);
    FreeBuffer();
    if (!done) {
      lastError = -1;  // the data's fault, no system error
      return 0;
    }
    // The decompression's writes reach the disk before the file may replace
    // the old one; the served bytes then go.
    os::File written;
    if (!written.open(staged.GetCString(), os::File::Mode::kReadWrite) || !written.flush()) {
      lastError = os::lastError();
      return 0;
    }
    written.close();
    os::deleteFile(Beside(kPartialEnding).GetCString());
    return 1;
  }
  bool synced = handle.flush();
  if (!synced) lastError = os::lastError();
  handle.close();
  if (!synced) return 0;
  if (!os::moveFileReplace(Beside(kPartialEnding).GetCString(), staged.GetCString())) {
    lastError = os::lastError();
    return 0;
  }
  return 1;
}

void MVDownloadFile::Abort() {
  FreeBuffer();
  handle.close();
  // Until a target is set, path is just the list name, and nothing beside it belongs to this
  // record.
  if (!opened_) return;
  if (!keptPartial_) os::deleteFile(Beside(kPartialEnding).GetCString());
  if (!kept_) os::deleteFile(Beside(kStagedEnding).GetCString());
  opened_ = false;
}

#include "loader/stages/mv_download_file.h"

#include <cstring>

#include "core/base/debug_log.h"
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
  OVString copy(path.GetCString(), path.GetLength());
  if (pathLock_ != nullptr) pathLock_->unlock();
  return copy;
}

void MVDownloadFile::FreeBuffer() {
  os::heapFree(buffer);
  buffer = nullptr;
}

int MVDownloadFile::Open(const char* targetPath) {
  SetPath(targetPath);
  opened_ = true;
  if (IsCompressed()) {
    FreeBuffer();
    if (size < 0 || size > kMaxCompressedFileBytes) {
      lastError = os::kErrNotEnoughMemory;
      return 0;
    }
    // One byte more, so that an empty file also has a buffer.
    buffer = static_cast<uint8_t*>(os::heapAlloc(static_cast<size_t>(size) + 1));
    if (buffer == nullptr) lastError = os::kErrNotEnoughMemory;
    return buffer != nullptr ? 1 : 0;
  }
  if (!handle.open(targetPath, os::File::Mode::kCreateAlways)) {
    lastError = os::lastError();
    return 0;
  }
  return 1;
}

int MVDownloadFile::Write(const uint8_t* data, uint32_t length) {
  if (received < 0 || static_cast<int64_t>(received) + length > size) {
    lastError = os::kErrInvalidParameter;
    return 0;
  }
  if (IsCompressed()) {
    if (buffer == nullptr) {
      lastError = os::kErrInvalidHandle;
      return 0;
    }
    memcpy(buffer + received, data, length);
    return 1;
  }
  if (!handle.write(data, length)) {
    lastError = os::lastError();
    return 0;
  }
  lastError = 0;
  return 1;
}

bool MVDownloadFile::CompressedTrailerSize(uint32_t* bytes) const {
  return buffer != nullptr && GzipTrailerSize(buffer, static_cast<uint32_t>(received), bytes);
}

int MVDownloadFile::Finish(const char* targetPath, uint64_t maxBytes) {
  int result = 1;
  if (IsCompressed()) {
    result = GunzipToFileLimited(buffer, static_cast<uint32_t>(received), targetPath, maxBytes);
    FreeBuffer();
  } else {
    handle.close();
  }
  finished_ = result != 0;
  return result;
}

void MVDownloadFile::Abort() {
  if (finished_) return;
  FreeBuffer();
  handle.close();
  if (opened_) {
    // The partial file, or what a failed decompression left behind.
    os::deleteFile(path.GetCString());
  }
  if (backupPath.GetLength() > 0 && opened_) {
    if (!os::moveFileReplace(backupPath.GetCString(), path.GetCString())) {
      DebugLog("Could not move %s back to %s (error %d)", backupPath.GetCString(),
               path.GetCString(), os::lastError());
    }
    backupPath = OVString();
  }
  opened_ = false;
}

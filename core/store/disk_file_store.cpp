/*
 * Reads and writes at absolute offsets through an os::File, which keeps one current position, so
 * each access seeks before it transfers. DiskFileStore::Open turns the requested access into an
 * open mode and hands the opened file to a DiskFile, which owns it from then on. The calls that
 * work on names go straight to the operating system helpers.
 */
#include "core/store/disk_file_store.h"

#include <new>

#include "core/files/file_utils.h"
#include "os/file.h"

namespace {

class DiskFile : public StoredFile {
 public:
  explicit DiskFile(os::File file) : file_(std::move(file)) {}

  bool ReadAt(int64_t offset, void* buffer, uint32_t n) override {
    if (!file_.seek(static_cast<uint64_t>(offset))) return false;
    // A length of zero succeeds once the seek does, without a read.
    return n == 0 || file_.readExact(buffer, n);
  }
  bool WriteAt(int64_t offset, const void* data, uint32_t n) override {
    if (!file_.seek(static_cast<uint64_t>(offset))) return false;
    return n == 0 || file_.write(data, n);
  }
  int64_t Size() override { return file_.size(); }
  bool Truncate(int64_t size) override {
    // truncateHere works at the current position, so the seek is what sets the new size.
    return file_.seek(static_cast<uint64_t>(size)) && file_.truncateHere();
  }
  bool Sync() override { return file_.flush(); }

 private:
  os::File file_;
};

os::File::Mode ModeFor(FileStore::Access access) {
  switch (access) {
    case FileStore::Access::kRead:
      return os::File::Mode::kReadShared;
    case FileStore::Access::kReadWrite:
      return os::File::Mode::kReadWrite;
    case FileStore::Access::kCreate:
      break;
  }
  // kCreate leaves the switch to end here, so the function returns a mode on each path.
  return os::File::Mode::kCreateAlways;
}

}  // namespace

std::unique_ptr<StoredFile> DiskFileStore::Open(const std::string& path, Access access) {
  os::File file;
  if (!file.open(path.c_str(), ModeFor(access))) return nullptr;
  // A failed allocation gives null, as a failed open does.
  return std::unique_ptr<StoredFile>(new (std::nothrow) DiskFile(std::move(file)));
}

// By its directory entry: a file another process holds without sharing exists too.
bool DiskFileStore::Exists(const std::string& path) { return FileExists(path.c_str()); }

bool DiskFileStore::Remove(const std::string& path) { return os::deleteFile(path.c_str()); }

bool DiskFileStore::Rename(const std::string& from, const std::string& to) {
  return os::moveFileReplace(from.c_str(), to.c_str());
}

bool DiskFileStore::SyncDirectory(const std::string& path) {
  return os::syncDirectoryOf(path.c_str());
}

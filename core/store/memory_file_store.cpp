/*
 * Keeps files as byte strings in a map keyed by path and serves them through StoredFile handles. A
 * handle holds just a path and a pointer to the store, so two handles on one path see the same
 * bytes, and the store must outlive them. Reads take the map's string directly, while writes and
 * truncations go through the store, which checks its limits and notes each change that succeeds.
 * Apply replays such events on a separate set of files.
 */
#include "core/store/memory_file_store.h"

#include <cstring>
#include <new>

#include "os/error.h"

class MemoryFile : public StoredFile {
 public:
  MemoryFile(MemoryFileStore* store, std::string path, bool writable)
      : store_(store), path_(std::move(path)), writable_(writable) {}

  bool ReadAt(int64_t offset, void* buffer, uint32_t n) override {
    const std::string* bytes = Bytes();
    // All or nothing: with 10 bytes held, a read of 4 at offset 8 ends at 12 and fails without
    // touching the buffer, while a read of 0 at offset 10 succeeds.
    if (!bytes || offset < 0 || static_cast<uint64_t>(offset) + n > bytes->size()) {
      os::setLastError(38);  // ERROR_HANDLE_EOF
      return false;
    }
    // memcpy needs valid pointers even for a length of zero, so an empty read skips it.
    if (n > 0) std::memcpy(buffer, bytes->data() + offset, n);
    return true;
  }
  bool WriteAt(int64_t offset, const void* data, uint32_t n) override {
    if (!writable_) {
      os::setLastError(os::kErrAccessDenied);
      return false;
    }
    return store_->Write(path_, offset, data, n);
  }
  int64_t Size() override {
    const std::string* bytes = Bytes();
    return bytes ? static_cast<int64_t>(bytes->size()) : -1;
  }
  bool Truncate(int64_t size) override { return writable_ && store_->Truncate(path_, size); }
  bool Sync() override {
    store_->Note({MemoryFileStore::Event::Kind::kSync, path_, {}, 0, {}});
    return true;
  }

 private:
  // Found again only after a name changed: the map's nodes stay put.
  const std::string* Bytes() {
    // An equal counter means no key came or went since the last lookup, so the cached pointer, or
    // null for a missing file, still holds even after writes that resized the string.
    if (names_ != store_->names_) {
      auto it = store_->files_.find(path_);
      bytes_ = it == store_->files_.end() ? nullptr : &it->second;
      names_ = store_->names_;
    }
    return bytes_;
  }

  MemoryFileStore* store_;
  const std::string* bytes_ = nullptr;
  // Differs from the store's counter, which starts at 0, so the first Bytes call does the lookup.
  uint64_t names_ = ~uint64_t{0};
  std::string path_;
  bool writable_;
};

std::unique_ptr<StoredFile> MemoryFileStore::Open(const std::string& path, Access access) {
  if (access == Access::kCreate) {
    // Counted even when the path exists and is only emptied; open handles then just look it up
    // once more.
    ++names_;
    files_[path].clear();
    Note({Event::Kind::kCreate, path, {}, 0, {}});
  } else if (files_.find(path) == files_.end()) {
    os::setLastError(os::kErrFileNotFound);
    return nullptr;
  }
  return std::unique_ptr<StoredFile>(new (std::nothrow)
                                         MemoryFile(this, path, access != Access::kRead));
}

bool MemoryFileStore::Exists(const std::string& path) { return files_.find(path) != files_.end(); }

bool MemoryFileStore::Remove(const std::string& path) {
  ++names_;
  if (files_.erase(path) == 0) {
    os::setLastError(os::kErrFileNotFound);
    return false;
  }
  Note({Event::Kind::kRemove, path, {}, 0, {}});
  return true;
}

bool MemoryFileStore::Rename(const std::string& from, const std::string& to) {
  auto it = files_.find(from);
  if (it == files_.end()) {
    os::setLastError(os::kErrFileNotFound);
    return false;
  }
  ++names_;
  // Moved out first, because the erase destroys the node that holds the bytes. A file already at
  // the new name is replaced, and renaming a path to itself keeps its contents.
  std::string bytes = std::move(it->second);
  files_.erase(it);
  files_[to] = std::move(bytes);
  Note({Event::Kind::kRename, from, to, 0, {}});
  return true;
}

bool MemoryFileStore::SyncDirectory(const std::string& path) {
  Note({Event::Kind::kSyncDirectory, path, {}, 0, {}});
  return true;
}

bool MemoryFileStore::Write(const std::string& path, int64_t offset, const void* data, uint32_t n) {
  // A negative budget means no limit. A write larger than what is left fails whole and uses up the
  // rest: with 10 left, a write of 12 fails, and so does a later write of 1.
  if (writeBudget_ >= 0) {
    if (writeBudget_ < n) {
      writeBudget_ = 0;
      os::setLastError(os::kErrDiskFull);
      return false;
    }
    writeBudget_ -= n;
  }
  auto it = files_.find(path);
  if (it == files_.end() || offset < 0) {
    os::setLastError(os::kErrInvalidParameter);
    return false;
  }
  if (offset + static_cast<int64_t>(n) > sizeLimit_) {
    os::setLastError(os::kErrDiskFull);
    return false;
  }
  Event event{Event::Kind::kWrite, path, {}, offset, {}};
  try {
    std::string& bytes = it->second;
    // A write past the end leaves zeros in the gap: with 4 bytes held, 2 bytes at offset 6 grow
    // the string to 8, and bytes 4 and 5 are zero.
    if (bytes.size() < static_cast<size_t>(offset) + n)
      bytes.resize(static_cast<size_t>(offset) + n, '\0');
    if (n > 0) std::memcpy(&bytes[static_cast<size_t>(offset)], data, n);
    if (recording_) event.bytes.assign(static_cast<const char*>(data), n);
  } catch (const std::bad_alloc&) {
    os::setLastError(os::kErrNotEnoughMemory);
    return false;
  }
  Note(std::move(event));
  return true;
}

bool MemoryFileStore::Truncate(const std::string& path, int64_t size) {
  auto it = files_.find(path);
  if (it == files_.end() || size < 0 || size > sizeLimit_) return false;
  it->second.resize(static_cast<size_t>(size), '\0');
  Note({Event::Kind::kTruncate, path, {}, size, {}});
  return true;
}

void MemoryFileStore::Note(Event event) {
  if (recording_) events_.push_back(std::move(event));
}

// Checks no limits and reports no failure. A write, truncation or creation adds a missing path
// through operator[], so a selection of events without the kCreate can still be applied; removing
// or renaming a missing path does nothing.
void MemoryFileStore::Apply(Files* files, const Event& event) {
  switch (event.kind) {
    case Event::Kind::kWrite: {
      std::string& bytes = (*files)[event.path];
      size_t end = static_cast<size_t>(event.offset) + event.bytes.size();
      if (bytes.size() < end) bytes.resize(end, '\0');
      // The string now reaches at least to end, so this overwrites bytes in place and keeps the
      // length.
      bytes.replace(static_cast<size_t>(event.offset), event.bytes.size(), event.bytes);
      break;
    }
    case Event::Kind::kTruncate:
      (*files)[event.path].resize(static_cast<size_t>(event.offset), '\0');
      break;
    case Event::Kind::kSync:
    case Event::Kind::kSyncDirectory:
      break;
    case Event::Kind::kCreate:
      (*files)[event.path].clear();
      break;
    case Event::Kind::kRemove:
      files->erase(event.path);
      break;
    case Event::Kind::kRename: {
      auto it = files->find(event.path);
      if (it == files->end()) break;
      std::string bytes = std::move(it->second);
      files->erase(it);
      (*files)[event.to] = std::move(bytes);
      break;
    }
  }
}

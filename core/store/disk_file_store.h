/*
 * Keeps no state of its own: an open file belongs to the StoredFile that Open returns, so one
 * instance can serve many files.
 */
#pragma once
// FileStore over the operating system's files.
#include "core/store/file_store.h"

class DiskFileStore : public FileStore {
 public:
  std::unique_ptr<StoredFile> Open(const std::string& path, Access access) override;
  bool Exists(const std::string& path) override;
  bool Remove(const std::string& path) override;
  bool Rename(const std::string& from, const std::string& to) override;
  bool SyncDirectory(const std::string& path) override;
};

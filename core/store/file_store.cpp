/*
 * Picks the store behind Current(): the one set by the latest ScopedFileStore, else a disk store
 * built on first use. Scopes must end in reverse order, since each restores the pointer it found.
 */
#include "core/store/file_store.h"

#include "core/store/disk_file_store.h"

namespace {

FileStore* g_current = nullptr;

}  // namespace

FileStore& FileStore::Current() {
  if (g_current) return *g_current;
  static DiskFileStore disk;
  return disk;
}

ScopedFileStore::ScopedFileStore(FileStore* store) : previous_(g_current) { g_current = store; }

ScopedFileStore::~ScopedFileStore() { g_current = previous_; }

#include <string>

#include "core/store/disk_file_store.h"

// NTFS journals its directory changes itself, and a directory cannot be
// flushed through a plain handle: nothing to do.
bool SyncDirectoryOf(const std::string&) { return true; }

#pragma once
// The input of the data file fuzz targets: the data file's bytes, then
// optionally the bytes of the log left beside it, which begin with the log's
// magic and version (4D 56 57 4C 01 00 00 00). Both are files in memory.
#include <cstdint>
#include <cstring>
#include <string>

#include "core/store/data_file.h"
#include "core/store/data_file_log.h"
#include "core/store/memory_file_store.h"

namespace datafilefuzz {

inline constexpr char kPath[] = "MVCards.mvd";
// Files a damaged header would spread over gigabytes stay small in memory.
inline constexpr int64_t kLargestFile = 256 << 10;

inline MemoryFileStore::Files Split(const uint8_t* data, size_t size) {
  static const uint8_t kLogStart[8] = {0x4D, 0x56, 0x57, 0x4C, 1, 0, 0, 0};
  const char* bytes = reinterpret_cast<const char*>(data);
  MemoryFileStore::Files files;
  size_t at = 0;
  // memchr, then bytes: the fuzzer traces every memcmp call and every
  // comparison, which would cost more than the rest of the run.
  for (;;) {
    const void* found = at < size ? std::memchr(data + at, kLogStart[0], size - at) : nullptr;
    if (!found) {
      at = size;
      break;
    }
    at = static_cast<size_t>(static_cast<const uint8_t*>(found) - data);
    if (at + 8 <= size && data[at + 1] == kLogStart[1] && data[at + 2] == kLogStart[2] &&
        data[at + 3] == kLogStart[3] && data[at + 4] == 1 && data[at + 5] == 0 &&
        data[at + 6] == 0 && data[at + 7] == 0)
      break;
    ++at;
  }
  files[kPath].assign(bytes, at);
  if (at < size) files[DataFileLog::PathFor(kPath)].assign(bytes + at, size - at);
  return files;
}

// Whether the file's block area fits the memory the store allows: otherwise
// replaying it may fail as on a full disk.
inline bool Fits(const OVDataFile& file) {
  return 60 + static_cast<int64_t>(file.GetBlockCount()) * file.GetBlockSize() <= kLargestFile;
}

}  // namespace datafilefuzz

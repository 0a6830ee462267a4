#pragma once
#include <cstdint>

// What one run takes from the servers at most, so that no list and no
// server's figures can make the loader work, write or wait without end. Each
// refusal has its own text (the stages that meet them).
struct MVRunLimits {
  // Entries of a file list: the stored list of required files (5199
  // characters, names joined with TAB) holds no more names than this.
  uint32_t fileListEntries = 2600;
  // Entries of a database list: more than the largest archive a server makes
  // (1,000,000 bytes) can hold.
  uint32_t databaseListEntries = 131072;
  // Bytes downloaded in one run: program files as sent and database items.
  uint64_t downloadBytes = 4ull << 30;
  // Bytes the compressed program files of one run decompress to.
  uint64_t decompressedBytes = 4ull << 30;
};

// The run's account against its limits (worker only).
class MVRunBudget {
 public:
  MVRunLimits limits;

  // Counts `bytes` more; false, with nothing counted, when they would pass
  // the limit.
  bool TakeDownload(uint64_t bytes) { return Take(&downloaded_, bytes, limits.downloadBytes); }
  bool TakeDecompressed(uint64_t bytes) {
    return Take(&decompressed_, bytes, limits.decompressedBytes);
  }
  uint64_t downloaded() const { return downloaded_; }
  uint64_t decompressed() const { return decompressed_; }

 private:
  static bool Take(uint64_t* used, uint64_t bytes, uint64_t limit) {
    if (bytes > limit || *used > limit - bytes) return false;
    *used += bytes;
    return true;
  }
  uint64_t downloaded_ = 0;
  uint64_t decompressed_ = 0;
};

#pragma once
// A plain program file whose download stopped (connection lost, run
// cancelled, process killed) keeps its blocks in NAME.part, with this record
// beside it as NAME.part.rec, so that the next attempt asks only for the rest:
//   mvresume 1
//   size N        the size the server announced for the file
//   flags F       the file list's flags for it
//   received R    NAME.part's first R bytes are the file's
//   crc32 X       CRC-32 of those R bytes (hexadecimal)
// The record is written after each block's bytes (beside it, then moved
// over it), so a stop at any moment leaves a whole record no further than the
// bytes in the part; a part whose first R bytes do not match (a power loss)
// is started over.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class DownloadResume {
 public:
  // `target` is the program file's path in the loader directory.
  explicit DownloadResume(std::string target);
  ~DownloadResume();
  DownloadResume(const DownloadResume&) = delete;
  DownloadResume& operator=(const DownloadResume&) = delete;

  // Where a download of `size` bytes with `flags` can go on: R when the
  // record is for that size and flags, R is below the size and NAME.part's
  // first R bytes match it (each piece of them is handed to `seen`, for the
  // checks of the whole file); else 0, and the part and the record are
  // removed.
  int64_t Check(int64_t size, uint32_t flags,
                const std::function<void(const uint8_t*, size_t)>& seen);
  // Bytes appended to NAME.part after those checked or added before.
  void Add(const uint8_t* data, size_t n);
  // The record for what was added so far; false when it could not be written.
  bool Save(int64_t size, uint32_t flags);
  // The download ended (complete, or started over): the record goes.
  void Remove();

 private:
  struct Crc;
  std::string part_, record_;
  std::unique_ptr<Crc> crc_;
  int64_t received_ = 0;
};

#pragma once
// A program file whose download stopped (connection lost, run cancelled,
// process killed) keeps the bytes the server sent in NAME.part (for a
// compressed file its compressed bytes, decompressed once complete), with
// this record beside it as NAME.part.rec, so that the next attempt asks only
// for the rest:
//   mvresume 2
//   size N        the size the server announced for the file
//   flags F       the file list's flags for it
//   served S      the publisher's manifest's SHA-256 of the file as served
//                 (64 hexadecimal digits), or "-" without a manifest
//   received R    NAME.part's first R bytes are the file's
//   crc32 X       CRC-32 of those R bytes (hexadecimal)
// A part goes on only for the same size, flags and served file: the file
// reply names a file and its flags only (its other bytes are not the
// client's) and the start reply gives the size, so without a manifest
// nothing tells two versions of one size apart, and the manifest's check of
// the whole file at its end is what refuses a mix of them. With a manifest a
// changed file is started over at once.
// The record is written after each block's bytes (beside it, then moved
// over it), so a stop at any moment leaves a whole record no further than the
// bytes in the part; a part whose first R bytes do not match (a power loss)
// is started over. A record of another form (an older loader's) is too.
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

  // The file a download fetches, as the server and the manifest name it.
  struct Served {
    int64_t size = 0;
    uint32_t flags = 0;
    std::string sha256;  // the manifest's hash of the served bytes; empty without one
  };

  // Where the download of `file` can go on: R when the record is for that
  // file, R is below its size and NAME.part's first R bytes match it (each
  // piece of them is handed to `seen`, for the checks of the whole file);
  // else 0, and the part and the record are removed.
  int64_t Check(const Served& file, const std::function<void(const uint8_t*, size_t)>& seen);
  // Bytes appended to NAME.part after those checked or added before.
  void Add(const uint8_t* data, size_t n);
  // The record of the file last checked, for what was added so far; false
  // when it could not be written.
  bool Save();
  // The download ended (complete, or started over): the record goes.
  void Remove();

 private:
  struct Crc;
  std::string part_, record_;
  std::unique_ptr<Crc> crc_;
  Served file_;
  int64_t received_ = 0;
};

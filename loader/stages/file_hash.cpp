/*
 * Hashes a file in pieces of 64 KiB, so its size does not matter for memory, and writes the
 * results only after the whole file was read.
 */
#include "loader/stages/file_hash.h"

#include <cryptopp/sha.h>

#include <vector>

#include "os/file.h"

bool Sha256OfFile(const char* path, std::string* hex, int64_t* size) {
  os::File file;
  if (!file.open(path, os::File::Mode::kRead)) return false;
  CryptoPP::SHA256 hash;
  std::vector<uint8_t> buffer(1 << 16);
  int64_t total = 0;
  for (;;) {
    uint32_t got = 0;
    if (!file.read(buffer.data(), static_cast<uint32_t>(buffer.size()), &got)) return false;
    // A successful read of 0 bytes is the end of the file.
    if (got == 0) break;
    hash.Update(buffer.data(), got);
    total += got;
  }
  uint8_t digest[CryptoPP::SHA256::DIGESTSIZE];
  hash.Final(digest);
  static const char kDigits[] = "0123456789abcdef";
  hex->clear();
  for (uint8_t byte : digest) {
    // High half first: byte 0xa7 becomes "a7".
    hex->push_back(kDigits[byte >> 4]);
    hex->push_back(kDigits[byte & 15]);
  }
  *size = total;
  return true;
}

#pragma once
#include <cstdint>

#include "net/protocol_constants.h"

// CSConnectionKey: 1 to 64 bytes, none of them 0, kept with a terminating NUL
// so that the key can serve as a passphrase. An empty key has no bytes.
class CSConnectionKey {
 public:
  CSConnectionKey() { bytes_[0] = 0; }

  // Maps n random bytes (1 <= n <= 64), each read as a signed 8-bit value b, to
  // ((b + 128) mod 255) + 1. Other sizes fail and leave the key empty.
  bool Create(const uint8_t* randomBytes, uint32_t n);
  // Copies n key bytes under the same bounds; a 0 byte is refused too.
  bool Assign(const uint8_t* keyBytes, uint32_t n);
  void Clear();

  const uint8_t* bytes() const { return bytes_; }
  uint32_t size() const { return size_; }
  const char* passphrase() const { return reinterpret_cast<const char*>(bytes_); }

 private:
  uint8_t bytes_[cs::kMaxConnectionKeySize + 1];
  uint32_t size_ = 0;
};

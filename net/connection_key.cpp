/*
 * Fills a connection key from random bytes, folded so that none is 0, or from given bytes; both
 * ways clear the old key first, so a refused call leaves it empty.
 */
#include "net/connection_key.h"

namespace {
bool SizeFits(uint32_t n) { return n >= 1 && n <= cs::kMaxConnectionKeySize; }
}  // namespace

void CSConnectionKey::Clear() {
  size_ = 0;
  bytes_[0] = 0;
}

bool CSConnectionKey::Create(const uint8_t* randomBytes, uint32_t n) {
  Clear();
  if (!SizeFits(n) || randomBytes == nullptr) return false;
  for (uint32_t i = 0; i < n; ++i) {
    int b = static_cast<int8_t>(randomBytes[i]);
    // b + 128 lies in 0..255, and 0 and 255 both become 1.
    bytes_[i] = static_cast<uint8_t>((b + 128) % 255 + 1);
  }
  size_ = n;
  bytes_[n] = 0;
  return true;
}

bool CSConnectionKey::Assign(const uint8_t* keyBytes, uint32_t n) {
  Clear();
  if (!SizeFits(n) || keyBytes == nullptr) return false;
  for (uint32_t i = 0; i < n; ++i) {
    if (keyBytes[i] == 0) {
      Clear();
      return false;
    }
    bytes_[i] = keyBytes[i];
  }
  size_ = n;
  bytes_[n] = 0;
  return true;
}

/*
 * Chains little-endian 32-bit words by XOR: each encoded word is the plain one XORed with the
 * encoded word before it, the first with kXorChainSeed. Both functions return the bytes written,
 * or 0 when they refuse the input.
 */
#include "net/xor_chain.h"

#include <cstring>

#include "core/base/little_endian.h"
#include "net/protocol_constants.h"

namespace cs {

uint32_t XorChainEncode(const uint8_t* in, uint32_t n, uint8_t* out, uint32_t room) {
  if (n == 0 || in == nullptr) return 0;
  // Rounds up to whole words, 5 to 8; near the 32-bit limit the sum wraps below `n`, which the
  // next line catches.
  uint32_t padded = n + (4 - n % 4) % 4;
  if (padded < n || room < padded) return 0;
  uint32_t v = kXorChainSeed;
  for (uint32_t i = 0; i < padded; i += 4) {
    uint8_t word[4] = {0, 0, 0, 0};
    std::memcpy(word, in + i, n - i < 4 ? n - i : 4);
    v ^= GetInt32LE(word);
    PutInt32LE(out + i, v);
  }
  return padded;
}

// Zero padding is not removed: 5 bytes encoded come back as 8.
uint32_t XorChainDecode(const uint8_t* in, uint32_t n, uint8_t* out, uint32_t room) {
  if (n == 0 || n % 4 != 0 || in == nullptr || room < n) return 0;
  uint32_t p = kXorChainSeed;
  for (uint32_t i = 0; i < n; i += 4) {
    // Read before the write below, so `in` and `out` may be the same buffer.
    uint32_t w = GetInt32LE(in + i);
    PutInt32LE(out + i, w ^ p);
    p = w;
  }
  return n;
}

}  // namespace cs

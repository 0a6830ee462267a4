#pragma once
#include <cstdint>

// The XOR-chain scrambler over 32-bit little-endian words, keyed by the
// protocol's kXorChainSeed. Both return the output length, or 0 on failure.
namespace cs {

// n > 0; room >= n rounded up to a multiple of 4 (the last word is zero-padded).
uint32_t XorChainEncode(const uint8_t* in, uint32_t n, uint8_t* out, uint32_t room);
// n > 0 and a multiple of 4; room >= n. The encoder's padding stays.
uint32_t XorChainDecode(const uint8_t* in, uint32_t n, uint8_t* out, uint32_t room);

}  // namespace cs

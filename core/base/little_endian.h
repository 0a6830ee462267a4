#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

// Every integer in a format passes through these, never through a struct copy:
// the bytes are the same on every target whatever the host's own order.
inline void PutInt16LE(uint8_t* out, uint16_t value) {
  out[0] = static_cast<uint8_t>(value);
  out[1] = static_cast<uint8_t>(value >> 8);
}

inline uint16_t GetInt16LE(const uint8_t* in) {
  return static_cast<uint16_t>(in[0] | (in[1] << 8));
}

inline void PutInt32LE(uint8_t* out, uint32_t value) {
  out[0] = static_cast<uint8_t>(value);
  out[1] = static_cast<uint8_t>(value >> 8);
  out[2] = static_cast<uint8_t>(value >> 16);
  out[3] = static_cast<uint8_t>(value >> 24);
}

inline uint32_t GetInt32LE(const uint8_t* in) {
  return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 |
         static_cast<uint32_t>(in[2]) << 16 | static_cast<uint32_t>(in[3]) << 24;
}

// Runs of 32-bit values; on a little-endian host the bytes already are the format.
inline void PutInt32BlockLE(uint8_t* out, const int32_t* values, size_t n) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(out, values, n * 4);
  } else {
    for (size_t i = 0; i < n; ++i) PutInt32LE(out + 4 * i, static_cast<uint32_t>(values[i]));
  }
}

inline void GetInt32BlockLE(int32_t* values, const uint8_t* in, size_t n) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(values, in, n * 4);
  } else {
    for (size_t i = 0; i < n; ++i) values[i] = static_cast<int32_t>(GetInt32LE(in + 4 * i));
  }
}

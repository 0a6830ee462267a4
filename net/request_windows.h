#pragma once
#include <algorithm>
#include <cstdint>

// How many requests a client keeps in flight on one connection, chosen with
// bench/link_bench.sh. At 50 ms with a 100 Mbit/s cap the scale-20 demo's
// first update took 12.5 s with 512, 10.7 s with 2048, 10.9 s with 4096 and
// 10.7 s with 8192 in flight (the limit: 9.4 s); uncapped 4.2, 4.2, 4.2 and
// 4.0 s. An item reply of the card data is some 160 bytes, so filling a
// 100 Mbit/s link at 50 ms takes some 4,000 of them under way; the requests
// (32 bytes each) wait in the server's socket, not in either program.
namespace cs {

inline constexpr uint32_t kDefaultRequestWindow = 4096;
inline constexpr uint32_t kMaxRequestWindow = 8192;
// The blocks of a download in flight are bounded in bytes whatever the block
// size: 256 KiB blocks give 64 under way. At 50 ms without a cap the scale-20
// first update (three program files of 32 MiB) took 3.4 s with 4 MiB and
// 2.5 s with 16 MiB (10.3 s either way at 100 Mbit/s): 4 MiB a round trip is
// some 80 MB/s. The bytes wait in the sockets and on the link, not in the
// program.
inline constexpr uint32_t kMaxBlockBytesInFlight = 16u << 20;

// A window of `window` requests as deep as a download of `blockSize` blocks
// may go (at least 1).
inline uint32_t BlockWindowDepth(uint32_t window, uint32_t blockSize) {
  uint32_t bounded = blockSize > 0 ? std::max(1u, kMaxBlockBytesInFlight / blockSize) : 1u;
  return std::max(1u, std::min(window, bounded));
}

}  // namespace cs

#include "loader/stages/request_window.h"

#include <algorithm>

#include "loader/run/mv_loader.h"
#include "setup/registry_key.h"

namespace {

constexpr char kRequestWindowValue[] = "RequestWindow";
// At 100 ms the scale-5 demo's items took 27 s with 32 in flight, 5.5 s with
// 256, 4.4 s with 512 and 3.6 s with 1024 (bench/link_bench.sh): requests
// are 20 bytes, and the replies wait in the socket, not in the loader.
constexpr uint32_t kDefaultRequestWindow = 512;
constexpr uint32_t kMaxRequestWindow = 1024;
constexpr uint32_t kMaxBlockBytesInFlight = 4u << 20;

}  // namespace

uint32_t ItemRequestWindow(const MVLoader& loader) {
  uint32_t depth =
      loader.requestWindow ? loader.requestWindow : ReadProductDword(kRequestWindowValue, 0);
  if (depth == 0) return kDefaultRequestWindow;
  return std::min(depth, kMaxRequestWindow);
}

uint32_t BlockRequestWindow(const MVLoader& loader, uint32_t blockSize) {
  uint32_t bounded = blockSize > 0 ? std::max(1u, kMaxBlockBytesInFlight / blockSize) : 1u;
  return std::min(ItemRequestWindow(loader), bounded);
}

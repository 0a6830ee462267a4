#include "loader/stages/request_window.h"

#include <algorithm>

#include "loader/run/mv_loader.h"
#include "setup/registry_key.h"

namespace {

constexpr char kRequestWindowValue[] = "RequestWindow";
constexpr uint32_t kDefaultRequestWindow = 32;
constexpr uint32_t kMaxRequestWindow = 256;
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

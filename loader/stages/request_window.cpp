#include "loader/stages/request_window.h"

#include <algorithm>

#include "loader/run/mv_loader.h"
#include "net/request_windows.h"
#include "setup/registry_key.h"

namespace {

constexpr char kRequestWindowValue[] = "RequestWindow";

}  // namespace

uint32_t ItemRequestWindow(const MVLoader& loader) {
  uint32_t depth =
      loader.requestWindow ? loader.requestWindow : ReadProductDword(kRequestWindowValue, 0);
  if (depth == 0) return cs::kDefaultRequestWindow;
  return std::min(depth, cs::kMaxRequestWindow);
}

uint32_t BlockRequestWindow(const MVLoader& loader, uint32_t blockSize) {
  return cs::BlockWindowDepth(ItemRequestWindow(loader), blockSize);
}

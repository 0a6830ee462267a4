#include "loader/stages/request_window.h"

#include <gtest/gtest.h>

#include "loader/run/mv_loader.h"
#include "net/request_windows.h"
#include "setup/registry_key.h"
#include "tests/support/registry_sandbox.h"

namespace {

constexpr char kProductKey[] = "SOFTWARE\\Olvarin\\Morvane\\1.0";

void SetRegistryWindow(uint32_t depth) {
  RegistryKey key(kProductKey, "RequestWindow", 0, "");
  ASSERT_TRUE(key.OpenKey());
  ASSERT_TRUE(key.WriteDword(depth));
  key.CloseKey();
}

// A registry value or a setting of any size keeps the requests, and for a
// download the bytes, in flight within their bounds.
TEST(RequestWindow, EveryDepthAskedForStaysWithinTheBounds) {
  RegistrySandbox registry;
  RegistryKey(kProductKey, "", 0, "").DeleteTree();
  struct Case {
    uint32_t own;       // the loader's own requestWindow (0: none)
    uint32_t registry;  // the registry's RequestWindow (0: none)
    uint32_t items;
  } cases[] = {
      {0, 0, cs::kDefaultRequestWindow},
      {0, 1, 1},
      {0, 100, 100},
      {0, 0xFFFFFFFFu, cs::kMaxRequestWindow},
      {7, 0xFFFFFFFFu, 7},
      {0xFFFFFFFFu, 0, cs::kMaxRequestWindow},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "own " << c.own << ", registry " << c.registry);
    SetRegistryWindow(c.registry);
    MVLoader loader;
    loader.requestWindow = c.own;
    EXPECT_EQ(ItemRequestWindow(loader), c.items);
    for (uint32_t blockSize : {0u, 1u, 4096u, 256u * 1024, 64u << 20, 0xFFFFFFFFu}) {
      uint32_t blocks = BlockRequestWindow(loader, blockSize);
      EXPECT_GE(blocks, 1u) << blockSize;
      EXPECT_LE(blocks, c.items) << blockSize;
      if (blocks > 1) {
        EXPECT_LE(uint64_t{blocks} * blockSize, cs::kMaxBlockBytesInFlight) << blockSize;
      }
    }
  }
  RegistryKey(kProductKey, "", 0, "").DeleteTree();
}

}  // namespace

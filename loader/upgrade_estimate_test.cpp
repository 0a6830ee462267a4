#include "loader/upgrade_estimate.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string Text(const OVString& s) {
  return std::string(s.GetCString(), static_cast<size_t>(s.GetLength()));
}

TEST(UpgradeEstimate, RemainingTimeIsPaceTimesItemsLeft) {
  struct Case {
    uint32_t elapsed;
    int32_t done;
    int32_t left;
    int32_t ms;
  } cases[] = {
      {6000, 3, 7, 14000},      // 2000 ms an item
      {10, 3, 5, 15},           // the pace truncates: 3 ms an item
      {0, 0, 10, 0},            // nothing done yet: no pace
      {5000, 5, 0, 0},          // nothing left
      {0xFFFFFFFFu, 1, 2, -2},  // the product is read as a signed number
  };
  for (const Case& c : cases) {
    EXPECT_EQ(UpgradeRemainingMs(c.elapsed, c.done, c.left), c.ms)
        << c.elapsed << "/" << c.done << "*" << c.left;
  }
}

TEST(UpgradeEstimate, LinesNameWhatIsLeftWithSingularOnlyForOne) {
  // 3 of 10 cards after 6 s: 7 left at 2 s each.
  EXPECT_EQ(Text(CardDataEstimateLine(UpgradeClock(6000, 3), 10)),
            "Upgrading Card Data (7 left). Estimated time remaining: 0 Minutes, 14 Seconds");
  // 1 of 62 images after 1 s: 61 s left.
  EXPECT_EQ(Text(ImagesEstimateLine(UpgradeClock(1000, 1), 62)),
            "Downloading Images (61 left). Estimated time remaining: 1 Minute, 1 Second");
  // 119.999 s left reads 1 minute and 59 seconds.
  EXPECT_EQ(Text(ImagesEstimateLine(UpgradeClock(119999, 1), 2)),
            "Downloading Images (1 left). Estimated time remaining: 1 Minute, 59 Seconds");
  // Generic objects: the pace over all categories, the rest of this one.
  EXPECT_EQ(Text(GenericEstimateLine(UpgradeClock(4000, 4), 0x07000003, 2, 5)),
            "Upgrading Maps (2 of 5). Estimated time remaining: 0 Minutes, 3 Seconds");
  EXPECT_EQ(Text(GenericEstimateLine(UpgradeClock(120000, 1), 0x0C000001, 1, 3)),
            "Upgrading generic objects (1 of 3). Estimated time remaining: 4 Minutes, 0 Seconds");
}

TEST(UpgradeEstimate, CategoryNames) {
  const char* names[] = {"generic objects", "Missions", "AI Rules",       "Meta Data",
                         "Card Rules",      "Images",   "News",           "Maps",
                         "Collections",     "Sound",    "generic objects"};
  for (int32_t category = 0; category <= 10; ++category) {
    EXPECT_STREQ(GenericCategoryName(category << 24 | 5), names[category]) << category;
  }
  EXPECT_STREQ(GenericCategoryName(static_cast<int32_t>(0xFF000000u)), "generic objects");
}

}  // namespace

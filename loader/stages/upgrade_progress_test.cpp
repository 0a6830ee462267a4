/*
 * Checks the time left for given clock figures, and the category names on both sides of their
 * range.
 */
#include "loader/stages/upgrade_progress.h"

#include <gtest/gtest.h>

namespace {

TEST(UpgradeProgress, RemainingTimeIsThePaceSoFarTimesWhatIsLeft) {
  // 3 of 10 cards after 6 s: 7 left at 2 s each.
  MVTimeRemaining r = UpgradeClock(6000, 3).Remaining(7);
  EXPECT_EQ(r.minutes, 0);
  EXPECT_EQ(r.seconds, 14);
  r = UpgradeClock(0, 0).Remaining(10);  // nothing done yet: no pace, but items left
  EXPECT_EQ(r.minutes, 0);
  EXPECT_EQ(r.seconds, 1);
  // 61000 ms an item for 2 items is 122000 ms, or 2 minutes and 2 seconds.
  r = UpgradeClock(61000, 1).Remaining(2);
  EXPECT_EQ(r.minutes, 2);
  EXPECT_EQ(r.seconds, 2);
}

TEST(UpgradeProgress, CategoryNames) {
  const char* names[] = {"generic objects", "Missions", "AI Rules",       "Meta Data",
                         "Card Rules",      "Images",   "News",           "Maps",
                         "Collections",     "Sound",    "generic objects"};
  for (int32_t category = 0; category <= 10; ++category) {
    // The 5 in the low bits must not affect the name.
    EXPECT_STREQ(GenericCategoryName(category << 24 | 5), names[category]) << category;
  }
  // Negative as a signed key, yet its category must read as 255.
  EXPECT_STREQ(GenericCategoryName(static_cast<int32_t>(0xFF000000u)), "generic objects");
}

}  // namespace

/*
 * Checks that inits nest and that a shutdown undoes one of them, counting from the value found at
 * the start.
 */
#include "ui/ov_basics.h"

#include <gtest/gtest.h>

namespace {

TEST(OVBasics, InitsNestUntilTheLastShutdown) {
  const int before = OVBasicsInitCount();
  ASSERT_EQ(OVBasicsInit(), 1);
  ASSERT_EQ(OVBasicsInit(), 1);
  EXPECT_EQ(OVBasicsInitCount(), before + 2);
  OVBasicsShutdown();
  EXPECT_EQ(OVBasicsInitCount(), before + 1);
  OVBasicsShutdown();
  EXPECT_EQ(OVBasicsInitCount(), before);
  // With an outer init still open, the extra shutdown would take that one away.
  if (before == 0) {
    OVBasicsShutdown();  // one too many does not go below zero
    EXPECT_EQ(OVBasicsInitCount(), 0);
  }
}

}  // namespace

#include "os/process.h"

#include <gtest/gtest.h>

TEST(LoadResourceString, MissingStringIsEmpty) {
  EXPECT_TRUE(os::loadResourceString(nullptr, 0xFFF0).empty());
}

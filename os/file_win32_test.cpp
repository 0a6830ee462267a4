#include <gtest/gtest.h>

#include <string>

#include "os/process.h"

namespace {

TEST(Module, ProgramPathIsAbsolute) {
  std::string path = os::modulePath(nullptr);
  ASSERT_GE(path.size(), 3u);
  EXPECT_EQ(path[1], ':');
  EXPECT_EQ(path[2], '\\');
}

}  // namespace

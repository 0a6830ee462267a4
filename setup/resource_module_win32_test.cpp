// On Windows the editor reads the running program; this test program has no
// resources of its own.
#include <gtest/gtest.h>

#include "setup/resource_editor.h"

namespace {

TEST(ResourceModuleWin32Test, TheRunningProgramIsTheModule) {
  ResourceEditor self;
  EXPECT_EQ(self.root(), nullptr);
  EXPECT_STREQ(self.errorText(), "Could not find resource section in executable.");
  EXPECT_FALSE(self.HasResource("README.TXT", "MORVANE"));
}

}  // namespace

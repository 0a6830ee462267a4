// On POSIX the running program's resources come from the PE file the setting
// names; by default there is none.
#include <gtest/gtest.h>

#include "setup/resource_editor.h"
#include "tests/support/pe_fixture.h"

namespace {

TEST(ResourceModulePosixTest, TheProgramsOwnFileComesFromTheSetting) {
  {
    ResourceEditor none;
    EXPECT_STREQ(none.errorText(), "Could not get module name. Error code 2");
    EXPECT_FALSE(none.HasResource("README.TXT", "MORVANE"));
  }
  SetResourceModulePath(fixture::Stripped());
  ResourceEditor self;
  SetResourceModulePath(nullptr);
  ASSERT_NE(self.root(), nullptr) << self.errorText();
  EXPECT_TRUE(self.HasResource(nullptr, "MORVANE"));
  EXPECT_EQ(fixture::ResourceBytes(self, "readme.txt", "morvane"),  // the lookup ignores case
            mvtest::ReadWholeFile(fixture::DataFile("README.TXT")));
}

}  // namespace

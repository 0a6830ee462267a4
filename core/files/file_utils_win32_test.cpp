// The file utilities' cases that only Windows paths have: a drive letter as
// the root, and '\\' as the one separator JoinPath adds after.
#include <gtest/gtest.h>

#include <string>

#include "core/files/file_utils.h"
#include "core/object/ov_const_string.h"

namespace {

TEST(FileUtils, ADriveLetterIsARoot) {
  char root[260];
  EXPECT_TRUE(ExtractRoot("C:\\windows\\x", root));
  EXPECT_STREQ(root, "C:");
}

TEST(FileUtils, JoinPathAddsABackslashAfterATrailingSlash) {
  OVConstString tail("x");
  OVString joined = JoinPath(OVString("dir/"), &tail);
  EXPECT_STREQ(joined.GetCString(), "dir/\\x") << "a trailing '/' does not count";
}

}  // namespace

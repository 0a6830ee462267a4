#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "os/file.h"
#include "os/process.h"
#include "tests/support/temp_dir.h"

namespace {

mode_t Mode(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(FilePermissions, CopiesKeepThemAndCanBeGivenThem) {
  mvtest::TempDir dir;
  std::string program = dir.file("program"), copy = dir.file("copy"), fresh = dir.file("fresh");
  ASSERT_TRUE(mvtest::WriteWholeFile(program, "#!/bin/sh\n"));
  ASSERT_EQ(0, chmod(program.c_str(), 0751));
  ASSERT_TRUE(os::copyFile(program.c_str(), copy.c_str(), false));
  EXPECT_EQ(0751u, Mode(copy));
  ASSERT_TRUE(mvtest::WriteWholeFile(fresh, "new version"));
  // The fresh file has to start with other bits, or the check after copyPermissions would prove
  // nothing.
  ASSERT_NE(0751u, Mode(fresh));
  EXPECT_TRUE(os::copyPermissions(program.c_str(), fresh.c_str()));
  EXPECT_EQ(0751u, Mode(fresh));
  EXPECT_FALSE(os::copyPermissions(dir.file("missing").c_str(), fresh.c_str()));
}

TEST(Module, ProgramPathIsAbsolute) {
  std::string path = os::modulePath(nullptr);
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path[0], '/');
}

}  // namespace

/*
 * Checks the text CreateShellLink writes as a desktop entry, its overwriting of an existing file
 * and its failure in a missing directory.
 */
#include <gtest/gtest.h>

#include "core/files/file_utils.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(ShellLink, WritesAndReplacesADesktopEntry) {
  mvtest::TempDir dir;
  std::string link = dir.file("Morvane.desktop");
  // A percent sign starts a field code in an Exec line, so 100% must be written as 100%%.
  ASSERT_TRUE(CreateShellLink("/opt/my game/Morvane", link.c_str(), "Play now", "/E 100%", "/opt/my game"));
  EXPECT_EQ(mvtest::ReadWholeFile(link),
            "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Morvane\nComment=Play now\n"
            "Exec=\"/opt/my game/Morvane\" /E 100%%\nPath=/opt/my game\nTerminal=false\n");
  ASSERT_TRUE(CreateShellLink("/bin/true", link.c_str(), "Second", "", "/"));
  EXPECT_NE(mvtest::ReadWholeFile(link).find("Exec=\"/bin/true\"\n"), std::string::npos);
  EXPECT_FALSE(CreateShellLink("/bin/true", dir.file("missing/x.desktop").c_str(), "", "", ""));
}

}  // namespace

/*
 * Writes a desktop entry, compares the whole file, then replaces it and finally tries a directory
 * that does not exist.
 */
#include <gtest/gtest.h>

#include "os/shell.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(ShellLink, WritesAndReplacesADesktopEntry) {
  mvtest::TempDir dir;
  std::string link = dir.file("Morvane.desktop");
  ASSERT_TRUE(os::createShellLink("/opt/my game/Morvane", link.c_str(), "Play now", "/E 100%",
                                  "/opt/my game"));
  // The target is quoted because of its blank, the arguments are not, and 100% turns into 100%%.
  EXPECT_EQ(mvtest::ReadWholeFile(link),
            "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Morvane\nComment=Play now\n"
            "Exec=\"/opt/my game/Morvane\" /E 100%%\nPath=/opt/my game\nTerminal=false\n");
  ASSERT_TRUE(os::createShellLink("/bin/true", link.c_str(), "Second", "", "/"));
  // The newline right after the quote shows that empty arguments add no trailing blank.
  EXPECT_NE(mvtest::ReadWholeFile(link).find("Exec=\"/bin/true\"\n"), std::string::npos);
  EXPECT_FALSE(os::createShellLink("/bin/true", dir.file("missing/x.desktop").c_str(), "", "", ""));
}

}  // namespace

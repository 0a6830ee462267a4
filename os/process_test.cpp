/*
 * Checks that a missing resource string is empty and that only a real program file is recognised,
 * using the running test itself as the good example.
 */
#include "os/process.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "tests/support/temp_dir.h"

TEST(LoadResourceString, MissingStringIsEmpty) {
  EXPECT_TRUE(os::loadResourceString(nullptr, 0xFFF0).empty());
}

TEST(IsPlatformProgram, TakesThisProgramAndRefusesOtherFiles) {
  mvtest::TempDir dir;
  EXPECT_TRUE(os::isPlatformProgram(os::modulePath(nullptr).c_str()));
  // An image header whose PE offset would wrap past the end of what was read.
  std::string wrapped(64, '\0');
  wrapped[0] = 'M';
  wrapped[1] = 'Z';
  // Bytes 60 to 63 together read as 0xFFFFFFFF, so adding a size to that offset in 32 bits wraps
  // to a small number.
  wrapped[60] = wrapped[61] = wrapped[62] = static_cast<char>(0xFF);
  wrapped[63] = static_cast<char>(0xFF);
  const std::pair<const char*, std::string> files[] = {
      {"text", "not a program at all"}, {"short", "MZ"}, {"wrapped", wrapped}, {"empty", ""}};
  for (const auto& [name, bytes] : files) {
    // Names the failing case, since all share the same assertion.
    SCOPED_TRACE(name);
    ASSERT_TRUE(mvtest::WriteWholeFile(dir.file(name), bytes));
    EXPECT_FALSE(os::isPlatformProgram(dir.file(name).c_str()));
  }
  EXPECT_FALSE(os::isPlatformProgram(dir.file("missing").c_str()));
}

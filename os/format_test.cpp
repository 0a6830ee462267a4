#include "os/format.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace {

std::string Format(const char* format, ...) {
  char buffer[1100];
  va_list args;
  va_start(args, format);
  int n = os::formatMessage(buffer, sizeof buffer, format, args);
  va_end(args);
  EXPECT_EQ(static_cast<size_t>(n), std::string(buffer).size());
  return buffer;
}

// The same expectations hold for the real wvsprintfA under Windows and for
// the POSIX formatter.
TEST(FormatMessage, ConversionsFlagsAndWidths) {
  EXPECT_EQ(Format("%d|%i|%u", -42, 7, 4294967295u), "-42|7|4294967295");
  EXPECT_EQ(Format("%x|%X|%#x", 0xbeefu, 0xbeefu, 255u), "beef|BEEF|0xff");
  EXPECT_EQ(Format("[%5d][%-5d][%05d]", 42, 42, 42), "[   42][42   ][00042]");
  EXPECT_EQ(Format("[%08X]", 1331053633u), "[4F564441]");
  EXPECT_EQ(Format("%s and %c", "text", 'z'), "text and z");
  EXPECT_EQ(Format("[%-6s][%6s][%.2s]", "ab", "ab", "abcdef"), "[ab    ][    ab][ab]");
  EXPECT_EQ(Format("%ld %lu %lx", -1L, 3ul, 16ul), "-1 3 10");
  EXPECT_EQ(Format("100%% sure"), "100% sure");
  EXPECT_EQ(Format("%d", static_cast<int>(0x80000000u)), "-2147483648");
}

// %l takes a long as the caller passes it: all of its bits on every target,
// and the arguments after it are read from the right place.
TEST(FormatMessage, LongConversionsReadTheWholeLong) {
  char expected[200];
  std::snprintf(expected, sizeof expected, "%ld|%ld|%lu|%lx|%lX|%d", LONG_MIN, LONG_MAX, ULONG_MAX,
                ULONG_MAX, LONG_MAX, 7);
  EXPECT_EQ(Format("%ld|%ld|%lu|%lx|%lX|%d", LONG_MIN, LONG_MAX, ULONG_MAX, ULONG_MAX, LONG_MAX, 7),
            expected);
  EXPECT_EQ(Format("[%12lx][%-4li]", 0xABCDEFul, -5L), "[      abcdef][-5  ]");
}

TEST(FormatMessage, OutputIsCutAt1023Characters) {
  std::string longText(2000, 'a');
  std::string out = Format("%s", longText.c_str());
  EXPECT_EQ(out.size(), 1023u);
}

TEST(FormatMessage, SmallBufferCutsToFit) {
  char buffer[4];
  va_list none{};
  int n = os::formatMessage(buffer, sizeof buffer, "abcdef", none);
  EXPECT_EQ(n, 3);
  EXPECT_STREQ(buffer, "abc");
}

}  // namespace

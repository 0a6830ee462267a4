#include <gtest/gtest.h>
#include <signal.h>

#include "os/error.h"
#include "os/process.h"

namespace {

// A program's exit code comes back, a signal's end as 128 plus its number;
// one that outlives its time-out is ended and reported as such.
TEST(RunProcess, GivesTheExitCodeOrTheTimeOut) {
  struct Case {
    const char* commandLine;
    int exitCode;
  } cases[] = {{"sh -c \"exit 3\"", 3}, {"sh -c \"kill -TERM $$\"", 128 + SIGTERM}};
  for (const Case& c : cases) {
    int exitCode = -1;
    ASSERT_TRUE(os::runProcess("/bin/sh", c.commandLine, nullptr, 60000, &exitCode))
        << c.commandLine;
    EXPECT_EQ(exitCode, c.exitCode) << c.commandLine;
  }
  int exitCode = -1;
  EXPECT_FALSE(os::runProcess("/bin/sh", "sh -c \"exec sleep 60\"", nullptr, 50, &exitCode));
  EXPECT_EQ(os::lastError(), os::kErrTimeout);
  EXPECT_EQ(exitCode, -1);
}

}  // namespace

#include "loader/run/directory_lock.h"

#include <gtest/gtest.h>

#include <string>

#include "os/path.h"
#include "os/sync.h"

namespace {

const std::string kSep(1, os::kPathSeparator);

// Spellings of one directory share a lock; other directories do not, and a
// long path still gives a name a kernel object can carry.
TEST(DirectoryLock, NameFollowsHowTheFileSystemComparesPaths) {
  const std::string dir = kSep + "games" + kSep + "Morvane";
  EXPECT_EQ(DirectoryLockName(dir.c_str()), DirectoryLockName((dir + kSep + kSep).c_str()));
  EXPECT_NE(DirectoryLockName(dir.c_str()), DirectoryLockName((dir + "2").c_str()));
  EXPECT_NE(DirectoryLockName(dir.c_str()), DirectoryLockName((kSep + "games").c_str()));
  EXPECT_EQ(os::kFileNamesIgnoreCase,
            DirectoryLockName(dir.c_str()) ==
                DirectoryLockName((kSep + "GAMES" + kSep + "morvane").c_str()));
  std::string deep = dir;
  while (deep.size() < 1000) deep += kSep + "level";
  EXPECT_LT(DirectoryLockName(deep.c_str()).size(), 200u);
  EXPECT_NE(DirectoryLockName(deep.c_str()), DirectoryLockName((deep + "x").c_str()));
}

// The process keeps one directory's lock; taking another gives up the first.
TEST(DirectoryLock, TakenOncePerProcessAndGivenUp) {
  const std::string a = kSep + "mv-test-lock-a", b = kSep + "mv-test-lock-b";
  ASSERT_TRUE(TakeDirectoryLock(a.c_str()));
  EXPECT_TRUE(TakeDirectoryLock(a.c_str())) << "held already";
  EXPECT_FALSE(os::ProcessLock(DirectoryLockName(a.c_str()).c_str()).held());
  ASSERT_TRUE(TakeDirectoryLock(b.c_str()));
  EXPECT_TRUE(os::ProcessLock(DirectoryLockName(a.c_str()).c_str()).held()) << "a was given up";
  ReleaseDirectoryLock();
  EXPECT_TRUE(os::ProcessLock(DirectoryLockName(b.c_str()).c_str()).held());
}

}  // namespace

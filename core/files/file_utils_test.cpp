#include "core/files/file_utils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "core/object/ov_const_string.h"
#include "os/path.h"
#include "tests/support/free_space.h"
#include "tests/support/temp_dir.h"

namespace {

constexpr char kSep = os::kPathSeparator;

// A separator goes in only once out holds text, so {"a", "b"} gives a, separator, b, and an empty
// first part leaves no leading separator.
std::string Path(std::initializer_list<std::string> parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : std::string(1, kSep)) + p;
  return out;
}

TEST(FileUtils, CreateDirectoryPathMakesEachMissingLevel) {
  mvtest::TempDir dir;
  std::string target = Path({dir.path(), "a", "b", "c"});
  // Making only the first level here lets the later call for a/b/c start from a path that partly
  // exists.
  ASSERT_TRUE(CreateDirectoryPath(Path({dir.path(), "a"}).c_str()));
  EXPECT_TRUE(DirectoryExists(Path({dir.path(), "a"}).c_str()));
  EXPECT_FALSE(DirectoryExists(Path({dir.path(), "a", "b"}).c_str()));
  EXPECT_TRUE(CreateDirectoryPath(target.c_str()));
  EXPECT_TRUE(DirectoryExists(target.c_str()));
  EXPECT_TRUE(CreateDirectoryPath(target.c_str())) << "an existing path is accepted";
  EXPECT_TRUE(CreateDirectoryPath((Path({dir.path(), "d", "e"}) + kSep).c_str()))
      << "a trailing separator adds no empty level";
  EXPECT_TRUE(DirectoryExists(Path({dir.path(), "d", "e"}).c_str()));
}

TEST(FileUtils, CreateDirectoryPathStopsAtAFileInTheWay) {
  mvtest::TempDir dir;
  ASSERT_TRUE(mvtest::WriteWholeFile(dir.file("plain"), "x"));
  EXPECT_FALSE(CreateDirectoryPath(Path({dir.path(), "plain", "sub"}).c_str()));
}

TEST(FileUtils, MissingRootCreatesNothing) {
  // No drive Q: exists under Wine's default prefix, nor a directory "Q:" here.
  std::string path = Path({"Q:", "mvtest-missing-root", "sub"});
  char root[260];
  // The root is written even though the call returns false, so a filled buffer doesn't mean
  // success.
  EXPECT_FALSE(ExtractRoot(path.c_str(), root));
  EXPECT_STREQ(root, "Q:");
  EXPECT_FALSE(CreateDirectoryPath(path.c_str()));
  EXPECT_FALSE(DirectoryExists("Q:"));
}

TEST(FileUtils, ExtractRootCases) {
  char root[260];
  std::string twoSeps(2, kSep);
  EXPECT_FALSE(ExtractRoot((twoSeps + "server" + kSep + "share").c_str(), root))
      << "a network path without its closing separator";
  EXPECT_TRUE(ExtractRoot(Path({"relative", "dir"}).c_str(), root));
  EXPECT_STREQ(root, "");
}

TEST(FileUtils, FileAndDirectoryExistence) {
  mvtest::TempDir dir;
  ASSERT_TRUE(mvtest::WriteWholeFile(dir.file("one.mvd"), "x"));
  // The name may be a pattern: it matches when a file fits it.
  EXPECT_TRUE(FileExists(dir.file("*.mvd").c_str()));
  EXPECT_FALSE(FileExists(dir.file("*.none").c_str()));
  EXPECT_TRUE(DirectoryExists(dir.path().c_str()));
  EXPECT_TRUE(DirectoryExists((dir.path() + kSep).c_str()));
  EXPECT_FALSE(DirectoryExists(dir.file("one.mvd").c_str()));
}

TEST(FileUtils, JoinPathAndModuleDirectory) {
  auto join = [](const std::string& directory, const char* name) {
    OVConstString tail(name);
    OVString joined = JoinPath(OVString(directory.c_str()), &tail);
    return std::string(joined.GetCString(), static_cast<size_t>(joined.GetLength()));
  };
  EXPECT_EQ(join("", "MVCards.mvd"), "MVCards.mvd");
  EXPECT_EQ(join(std::string("dir") + kSep, "x"), std::string("dir") + kSep + "x");
  EXPECT_EQ(join("dir", "x"), std::string("dir") + kSep + "x");
  OVString shared("dir");
  OVConstString tail("x");
  JoinPath(shared, &tail);
  EXPECT_TRUE(shared.Equals("dir")) << "the caller's string is copied on write";

  OVString program = GetModuleDirectory(nullptr);
  ASSERT_GT(program.GetLength(), 0);
  EXPECT_NE(program.GetCString()[program.GetLength() - 1], kSep);
  EXPECT_TRUE(DirectoryExists(program.GetCString()));
}

// The figure is the file system's own for the volume of the path, also for
// directories still to be made. Other programs write to the same volume
// meanwhile, so the figure must lie between two readings of the file system's,
// give or take a little.
TEST(FileUtils, FreeDiskSpaceIsTheFileSystemsFigure) {
  constexpr uint64_t kSlack = 64ull << 20;
  mvtest::TempDir dir;
  for (const std::string& path :
       {dir.path(), dir.file("not-yet-made"), Path({dir.path(), "a", "b"})}) {
    uint64_t before = 0, after = 0, reported = 0;
    // The reference readings use dir.path(), which exists, while two of the tested paths don't.
    ASSERT_TRUE(mvtest::FileSystemFreeBytes(dir.path(), &before));
    ASSERT_TRUE(GetFreeDiskSpace(path.c_str(), &reported)) << path;
    ASSERT_TRUE(mvtest::FileSystemFreeBytes(dir.path(), &after));
    // The slack is added on both sides instead of subtracted, since the figures are unsigned: with
    // 10 MiB free, min - 64 MiB would wrap to a huge number.
    EXPECT_GE(reported + kSlack, std::min(before, after)) << path;
    EXPECT_LE(reported, std::max(before, after) + kSlack) << path;
  }
}

}  // namespace

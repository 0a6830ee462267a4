#include <gtest/gtest.h>

#include <set>
#include <string>

#include "os/error.h"
#include "os/file.h"
#include "os/memory.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(File, WriteSeekReadTruncate) {
  mvtest::TempDir dir;
  std::string path = dir.file("data.bin");
  os::File f;
  ASSERT_TRUE(f.open(path.c_str(), os::File::Mode::kCreateAlways));
  ASSERT_TRUE(f.write("0123456789", 10));
  ASSERT_TRUE(f.seek(4));
  char buffer[4];
  ASSERT_TRUE(f.readExact(buffer, 3));
  EXPECT_EQ(std::string(buffer, 3), "456");
  // The earlier read stopped at offset 7, so "789" is left and a request for 4 bytes has to fail.
  EXPECT_FALSE(f.readExact(buffer, 4)) << "only 3 bytes remain";
  // The failed read has moved the position, so the cut at 6 needs a seek of its own.
  ASSERT_TRUE(f.seek(6));
  ASSERT_TRUE(f.truncateHere());
  EXPECT_EQ(f.size(), 6);
  f.close();
  EXPECT_EQ(mvtest::ReadWholeFile(path), "012345");
}

TEST(File, ErrorCodesAreWindowsNumbers) {
  mvtest::TempDir dir;
  os::File f;
  EXPECT_FALSE(f.open(dir.file("missing").c_str(), os::File::Mode::kRead));
  EXPECT_EQ(os::lastError(), os::kErrFileNotFound);
  ASSERT_TRUE(mvtest::WriteWholeFile(dir.file("x"), "x"));
  EXPECT_FALSE(f.open(dir.file("x").c_str(), os::File::Mode::kCreateNew));
  EXPECT_EQ(os::lastError(), os::kErrFileExists);
  // An existing directory gives kErrAlreadyExists (183), whereas an existing file under kCreateNew
  // gives kErrFileExists (80).
  EXPECT_FALSE(os::createDirectory(dir.path().c_str()));
  EXPECT_EQ(os::lastError(), os::kErrAlreadyExists);
}

TEST(File, ExclusiveOpenRefusesASecondOpener) {
  mvtest::TempDir dir;
  std::string path = dir.file("locked");
  ASSERT_TRUE(mvtest::WriteWholeFile(path, "x"));
  os::File first, second;
  ASSERT_TRUE(first.open(path.c_str(), os::File::Mode::kReadWrite));
  // Both openers are in one process: the refusal applies per open file, not per process.
  EXPECT_FALSE(second.open(path.c_str(), os::File::Mode::kReadWrite));
  EXPECT_EQ(os::lastError(), os::kErrSharingViolation);
}

TEST(File, MoveCopyDeleteAndFind) {
  mvtest::TempDir dir;
  ASSERT_TRUE(mvtest::WriteWholeFile(dir.file("a.txt"), "A"));
  ASSERT_TRUE(mvtest::WriteWholeFile(dir.file("b.txt"), "B"));
  ASSERT_TRUE(os::createDirectory(dir.file("sub").c_str()));
  EXPECT_TRUE(os::copyFile(dir.file("a.txt").c_str(), dir.file("c.dat").c_str(), true));
  // The same call succeeded a line earlier; now c.dat exists and failIfExists turns the copy down.
  EXPECT_FALSE(os::copyFile(dir.file("a.txt").c_str(), dir.file("c.dat").c_str(), true));
  EXPECT_TRUE(os::moveFileReplace(dir.file("a.txt").c_str(), dir.file("b.txt").c_str()));
  EXPECT_EQ(mvtest::ReadWholeFile(dir.file("b.txt")), "A");

  // A directory is listed in no fixed order, so the names are gathered in a set before comparing.
  std::set<std::string> names;
  os::FindFiles find;
  for (bool more = find.first(dir.file("*.*").c_str()); more; more = find.next())
    names.insert(find.name() + (find.isDirectory() ? "/" : ""));
  EXPECT_EQ(names, (std::set<std::string>{"./", "../", "b.txt", "c.dat", "sub/"}));
  EXPECT_TRUE(find.first(dir.file("*.TXT").c_str())) << "matching ignores case";
  EXPECT_EQ(find.name(), "b.txt");
  EXPECT_FALSE(find.first(dir.file("*.none").c_str()));

  EXPECT_TRUE(os::deleteFile(dir.file("b.txt").c_str()));
  EXPECT_TRUE(os::removeDirectory(dir.file("sub").c_str()));
  EXPECT_FALSE(os::isDirectory(dir.file("sub").c_str()));
}

TEST(Memory, ReservedRegionCommitsPageByPage) {
  const size_t bytes = 16 * os::kPageSize;
  auto* region = static_cast<char*>(os::reserveRegion(bytes));
  ASSERT_NE(region, nullptr);
  ASSERT_TRUE(os::commitPages(region, os::kPageSize));
  region[0] = 1;
  region[os::kPageSize - 1] = 2;
  // Committing the second page must leave the bytes already written in the first one alone, which
  // the sum 1 + 2 + 3 confirms.
  ASSERT_TRUE(os::commitPages(region + os::kPageSize, os::kPageSize));
  region[os::kPageSize] = 3;
  EXPECT_EQ(region[0] + region[os::kPageSize - 1] + region[os::kPageSize], 6);
}

}  // namespace

/*
 * Drives MVDownloadFile against real files in a temporary directory, with plain and gzip data. The
 * tests stand in for the download loop: they set size before Open and received after Write
 * themselves. What they check is mostly the directory afterwards: the old file keeps its contents,
 * an aborted download leaves no trace, and a finished one stays beside the target as .new once
 * KeepStaged has been called.
 */
#include "loader/stages/mv_download_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "core/files/file_utils.h"
#include "net/gzip_codec.h"
#include "os/error.h"
#include "os/file.h"
#include "tests/support/temp_dir.h"

namespace {

std::vector<uint8_t> Gzip(const std::string& text) {
  std::vector<uint8_t> out;
  EXPECT_TRUE(cs::GzipCompress(reinterpret_cast<const uint8_t*>(text.data()), text.size(), &out));
  return out;
}

// A loader directory holding MVMain.dll, which the new version is written
// beside.
struct Installed {
  Installed() { mvtest::WriteWholeFile(target, "old library"); }
  // Every name in the directory.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
      names.push_back(entry.path().filename().string());
    }
    // directory_iterator gives entries in no set order, while the tests compare the whole list.
    std::sort(names.begin(), names.end());
    return names;
  }
  // Must stay above target: members are initialised in declaration order, and target's path is
  // asked of dir. The constructor body, which writes the file, runs after both.
  mvtest::TempDir dir;
  std::string target = dir.file("MVMain.dll");
};

TEST(MVDownloadFile, AbortLeavesTheOldFileAloneAndNoTemporary) {
  std::vector<uint8_t> gz = Gzip(std::string(5000, 'z'));
  std::vector<uint8_t> corrupt = gz;
  // A gzip stream ends with the CRC-32 and the uncompressed length, four bytes each, so size() - 8
  // is the first CRC byte. The packed data and the length stay intact, and only the checksum gives
  // the damage away.
  corrupt[corrupt.size() - 8] ^= 1;  // CRC-32
  struct Case {
    const char* label;
    uint32_t flags;
    std::vector<uint8_t> data;
    bool finish;  // finish (and fail) before the abort
  } cases[] = {
      {"plain, cut after a block", 0, std::vector<uint8_t>(3000, 'p'), false},
      {"compressed, cut", kDownloadCompressed, gz, false},
      {"compressed, decompression fails", kDownloadCompressed, corrupt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Installed fx;
    {
      MVDownloadFile file("MVMain.dll", c.flags, nullptr);
      // A cut download announces 100 bytes more than it gets, for example 3100 for the 3000 sent;
      // the case that goes on to Finish must be complete.
      file.size = static_cast<int32_t>(c.data.size()) + (c.finish ? 0 : 100);
      ASSERT_EQ(1, file.Open(fx.target.c_str()));
      EXPECT_STREQ(fx.target.c_str(), file.path.GetCString());
      ASSERT_EQ(1, file.Write(c.data.data(), static_cast<uint32_t>(c.data.size())));
      file.received = static_cast<int32_t>(c.data.size());
      // Nothing is written under the target's own name.
      EXPECT_EQ("old library", mvtest::ReadWholeFile(fx.target));
      if (c.finish) {
        // The limit of 1048576 is far above the 5000 bytes packed, so the failure comes from the
        // checksum and not from the limit.
        EXPECT_EQ(0, file.Finish(fx.target.c_str(), 1u << 20));
      }
      file.Abort();
      EXPECT_EQ(std::vector<std::string>{"MVMain.dll"}, fx.Names());
      file.Abort();  // a second abort changes nothing
    }                // nor does the destructor
    EXPECT_EQ("old library", mvtest::ReadWholeFile(fx.target));
  }
}

TEST(MVDownloadFile, AFinishedFileWaitsBesideTheTarget) {
  std::string text(20000, 'n');
  std::vector<uint8_t> gz = Gzip(text);
  for (uint32_t flags : {0u, kDownloadCompressed}) {
    SCOPED_TRACE(flags);
    Installed fx;
    std::vector<uint8_t> sent = flags ? gz : std::vector<uint8_t>(text.begin(), text.end());
    {
      MVDownloadFile file("MVMain.dll", flags, nullptr);
      file.size = static_cast<int32_t>(sent.size());
      ASSERT_EQ(1, file.Open(fx.target.c_str()));
      ASSERT_EQ(1, file.Write(sent.data(), static_cast<uint32_t>(sent.size())));
      file.received = file.size;
      uint32_t stated = static_cast<uint32_t>(text.size());
      if (flags) {
        // Gzip keeps the uncompressed length modulo 2^32 in its last four bytes, so 20000 comes
        // back exact.
        ASSERT_TRUE(file.CompressedTrailerSize(&stated));
        EXPECT_EQ(text.size(), stated);
      }
      ASSERT_EQ(1, file.Finish(fx.target.c_str(), stated));
      EXPECT_EQ(text, mvtest::ReadWholeFile(fx.target + ".new"));
      file.KeepStaged();  // handed to the replacement
      // Neither this Abort nor the destructor at the end of the block may delete the .new file
      // now.
      file.Abort();
    }
    EXPECT_EQ("old library", mvtest::ReadWholeFile(fx.target));
    EXPECT_EQ(text, mvtest::ReadWholeFile(fx.target + ".new"));
    // The extra parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ((std::vector<std::string>{"MVMain.dll", "MVMain.dll.new"}), fx.Names());
  }
}

TEST(MVDownloadFile, RefusesWhatDoesNotFit) {
  mvtest::TempDir dir;
  std::string target = dir.file("MVSound.dll");
  // A block beyond the announced size, in memory and on disk.
  for (uint32_t flags : {0u, kDownloadCompressed}) {
    MVDownloadFile file("MVSound.dll", flags, nullptr);
    file.size = 10;
    ASSERT_EQ(1, file.Open(target.c_str()));
    uint8_t block[11] = {};
    EXPECT_EQ(0, file.Write(block, sizeof block));
    file.Abort();
    EXPECT_FALSE(FileExists(target.c_str()));
  }
  // Memory for a compressed file is bounded, whatever the server announces.
  MVDownloadFile huge("MVSound.dll", kDownloadCompressed, nullptr);
  huge.size = kMaxCompressedFileBytes + 1;
  EXPECT_EQ(0, huge.Open(target.c_str()));
  EXPECT_EQ(os::kErrNotEnoughMemory, huge.lastError);
  EXPECT_EQ(nullptr, huge.buffer);
  // Decompression stops at its limit.
  std::vector<uint8_t> gz = Gzip(std::string(100000, 'b'));
  MVDownloadFile bomb("MVSound.dll", kDownloadCompressed, nullptr);
  bomb.size = static_cast<int32_t>(gz.size());
  ASSERT_EQ(1, bomb.Open(target.c_str()));
  ASSERT_EQ(1, bomb.Write(gz.data(), static_cast<uint32_t>(gz.size())));
  bomb.received = bomb.size;
  // One byte short of the 100000 that the data unpacks to.
  EXPECT_EQ(0, bomb.Finish(target.c_str(), 99999));
  bomb.Abort();
  EXPECT_FALSE(FileExists(target.c_str()));
}

TEST(MVDownloadFile, AbortBeforeOpenTouchesNothing) {
  Installed fx;
  // The object below opens nothing, so a file under the staged name is not its to delete.
  mvtest::WriteWholeFile(fx.target + ".new", "someone else's");
  MVDownloadFile file("MVMain.dll", 0, nullptr);
  file.Abort();
  EXPECT_EQ("someone else's", mvtest::ReadWholeFile(fx.target + ".new"));
  EXPECT_STREQ("MVMain.dll", file.CopyPath().GetCString());
}

}  // namespace

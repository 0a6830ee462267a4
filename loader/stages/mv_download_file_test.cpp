#include "loader/stages/mv_download_file.h"

#include <gtest/gtest.h>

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

// A loader directory holding MVMain.dll, already moved aside to MVMain.old as
// the update does before it opens the new file.
struct MovedAside {
  MovedAside() { mvtest::WriteWholeFile(backup, "old library"); }
  mvtest::TempDir dir;
  std::string target = dir.file("MVMain.dll");
  std::string backup = dir.file("MVMain.old");
};

TEST(MVDownloadFile, AbortPutsTheOldFileBackAndLeavesNoPartialFile) {
  std::vector<uint8_t> gz = Gzip(std::string(5000, 'z'));
  std::vector<uint8_t> corrupt = gz;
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
    MovedAside fx;
    {
      MVDownloadFile file("MVMain.dll", c.flags, nullptr);
      file.size = static_cast<int32_t>(c.data.size()) + (c.finish ? 0 : 100);
      file.backupPath = OVString(fx.backup.c_str());
      ASSERT_EQ(1, file.Open(fx.target.c_str()));
      EXPECT_STREQ(fx.target.c_str(), file.path.GetCString());
      ASSERT_EQ(1, file.Write(c.data.data(), static_cast<uint32_t>(c.data.size())));
      file.received = static_cast<int32_t>(c.data.size());
      if (c.finish) {
        EXPECT_EQ(0, file.Finish(fx.target.c_str(), 1u << 20));
      }
      file.Abort();
      EXPECT_EQ("old library", mvtest::ReadWholeFile(fx.target));
      EXPECT_FALSE(FileExists(fx.backup.c_str()));
      file.Abort();  // a second abort changes nothing
    }                // nor does the destructor
    EXPECT_EQ("old library", mvtest::ReadWholeFile(fx.target));
  }
}

TEST(MVDownloadFile, AFinishedFileStaysWhereItIs) {
  MovedAside fx;
  std::string text(20000, 'n');
  std::vector<uint8_t> gz = Gzip(text);
  {
    MVDownloadFile file("MVMain.dll", kDownloadCompressed, nullptr);
    file.size = static_cast<int32_t>(gz.size());
    file.backupPath = OVString(fx.backup.c_str());
    ASSERT_EQ(1, file.Open(fx.target.c_str()));
    ASSERT_EQ(1, file.Write(gz.data(), static_cast<uint32_t>(gz.size())));
    file.received = file.size;
    uint32_t stated = 0;
    ASSERT_TRUE(file.CompressedTrailerSize(&stated));
    EXPECT_EQ(text.size(), stated);
    ASSERT_EQ(1, file.Finish(fx.target.c_str(), stated));
    file.Abort();
  }
  EXPECT_EQ(text, mvtest::ReadWholeFile(fx.target));
  EXPECT_EQ("old library", mvtest::ReadWholeFile(fx.backup));  // the caller deletes it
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
  EXPECT_EQ(0, bomb.Finish(target.c_str(), 99999));
  bomb.Abort();
  EXPECT_FALSE(FileExists(target.c_str()));
}

TEST(MVDownloadFile, AbortBeforeOpenTouchesNothing) {
  mvtest::TempDir dir;
  std::string backup = dir.file("MVMain.old");
  mvtest::WriteWholeFile(backup, "kept");
  MVDownloadFile file("MVMain.dll", 0, nullptr);
  file.backupPath = OVString(backup.c_str());
  file.Abort();
  EXPECT_EQ("kept", mvtest::ReadWholeFile(backup));
  EXPECT_STREQ("MVMain.dll", file.CopyPath().GetCString());
}

}  // namespace

/*
 * Checks the unpacking of gzip data into files, with the project's own compressor supplying the
 * input. Damaged inputs are derived from one good stream by changing or cutting single parts.
 * Results are judged by the return code and, where content matters, by reading the file back from
 * a temporary folder.
 */
#include "net/gunzip_file.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/gzip_codec.h"
#include "tests/support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Gzip(const std::string& text) {
  Bytes out;
  EXPECT_TRUE(cs::GzipCompress(reinterpret_cast<const uint8_t*>(text.data()), text.size(), &out));
  return out;
}

TEST(GunzipToFile, WritesTheDecompressedBytes) {
  mvtest::TempDir dir;
  std::string text(100000, 'x');
  // Breaks up the run of x so that the text is not one repeated byte: index 0 becomes 'a', index 7
  // becomes 'h'.
  for (size_t i = 0; i < text.size(); i += 7) text[i] = static_cast<char>('a' + i % 26);
  Bytes gz = Gzip(text);
  std::string path = dir.file("MVMain.dll");
  mvtest::WriteWholeFile(path, "old contents that are longer than nothing");
  ASSERT_EQ(GunzipToFile(gz.data(), static_cast<uint32_t>(gz.size()), path.c_str()), 1);
  EXPECT_EQ(mvtest::ReadWholeFile(path), text);
}

TEST(GunzipToFile, Failures) {
  mvtest::TempDir dir;
  Bytes good = Gzip("the file's contents");
  Bytes badCrc = good;
  badCrc[badCrc.size() - 8] ^= 0x01;  // first byte of the CRC-32 trailer
  Bytes badLength = good;
  // The top byte of the little-endian length, so the stated size goes from 19 to 16777235.
  badLength[badLength.size() - 1] ^= 0x01;
  Bytes badHeader = good;
  badHeader[0] = 0x1E;
  // Leaves three of the eight trailer bytes.
  Bytes truncated(good.begin(), good.end() - 5);
  struct Case {
    const char* name;
    Bytes data;
  };
  const Case cases[] = {{"bad CRC", badCrc},
                        {"bad length", badLength},
                        {"bad header", badHeader},
                        {"truncated", truncated},
                        {"empty", {}},
                        {"header only", Bytes(good.begin(), good.begin() + 10)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.file("out.bin");
    EXPECT_EQ(GunzipToFile(c.data.data(), static_cast<uint32_t>(c.data.size()), path.c_str()), 0);
  }
  // The data is good here, so the failure has to come from opening the output.
  std::string unwritable = dir.file("missing-folder/out.bin");
  EXPECT_EQ(GunzipToFile(good.data(), static_cast<uint32_t>(good.size()), unwritable.c_str()), 0);
}

TEST(GunzipToFileLimited, StopsAtItsLimitAndReadsTheTrailer) {
  mvtest::TempDir dir;
  std::string text(300000, 'q');
  Bytes gz = Gzip(text);
  uint32_t stated = 0;
  ASSERT_TRUE(GzipTrailerSize(gz.data(), static_cast<uint32_t>(gz.size()), &stated));
  EXPECT_EQ(text.size(), stated);
  // One byte below the smallest accepted size of 20.
  EXPECT_FALSE(GzipTrailerSize(gz.data(), 19, &stated));
  std::string path = dir.file("out.bin");
  EXPECT_EQ(GunzipToFileLimited(gz.data(), static_cast<uint32_t>(gz.size()), path.c_str(),
                                text.size() - 1),
            0);
  // Output written before the limit struck may remain, but not the whole text.
  EXPECT_LT(mvtest::ReadWholeFile(path).size(), text.size());
  // A limit equal to the size is enough, and the leftover file is overwritten.
  EXPECT_EQ(
      GunzipToFileLimited(gz.data(), static_cast<uint32_t>(gz.size()), path.c_str(), text.size()),
      1);
  EXPECT_EQ(mvtest::ReadWholeFile(path), text);
}

}  // namespace

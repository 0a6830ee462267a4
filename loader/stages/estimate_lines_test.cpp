#include "loader/stages/estimate_lines.h"

#include <gtest/gtest.h>

namespace {

std::string Line(int32_t ms) {
  return CardDataEstimateLine(7, TimeRemainingFromMs(ms)).GetCString();
}

TEST(EstimateLines, MinutesAndSecondsWithTheirEndings) {
  EXPECT_EQ("Upgrading Card Data (7 left). Estimated time remaining: 1 Minute, 1 Second",
            Line(61000));
  EXPECT_EQ("Upgrading Card Data (7 left). Estimated time remaining: 0 Minutes, 0 Seconds",
            Line(0));
  EXPECT_EQ("Upgrading Card Data (7 left). Estimated time remaining: 1 Minute, 59 Seconds",
            Line(119999));
  EXPECT_EQ("Upgrading Card Data (7 left). Estimated time remaining: 2 Minutes, 1 Second",
            Line(121000));
}

TEST(EstimateLines, DatabaseStageFromTheTimeSoFar) {
  // 3 of 10 cards done after 6 seconds: 2 s each, 7 left.
  int32_t ms = DatabaseRemainingMs(6000, 3, 7);
  EXPECT_EQ(14000, ms);
  EXPECT_EQ("Upgrading Card Data (7 left). Estimated time remaining: 0 Minutes, 14 Seconds",
            std::string(CardDataEstimateLine(7, TimeRemainingFromMs(ms)).GetCString()));
  // Items left never read as no time left: none done yet, fast items.
  EXPECT_EQ(1000, DatabaseRemainingMs(6000, 0, 7));
  EXPECT_EQ(1000, DatabaseRemainingMs(30, 3, 7));
  EXPECT_EQ(0, DatabaseRemainingMs(30, 3, 0));
  // The product is a signed 32-bit number.
  EXPECT_EQ(static_cast<int32_t>(3000000000u), DatabaseRemainingMs(3000000000u, 1, 1));

  OVString category("Sounds");
  EXPECT_EQ(
      "Upgrading Sounds (2 of 5). Estimated time remaining: 0 Minutes, 3 Seconds",
      std::string(CategoryEstimateLine(&category, 2, 5, TimeRemainingFromMs(3500)).GetCString()));
  EXPECT_EQ("Downloading Images (1 left). Estimated time remaining: 1 Minute, 0 Seconds",
            std::string(ImagesEstimateLine(1, TimeRemainingFromMs(60000)).GetCString()));
}

TEST(EstimateLines, DownloadCountsInBlocks) {
  // 4 blocks of 1000 bytes took 2000 ms: 500 ms each; 96 blocks to go.
  EXPECT_EQ(48u, DownloadRemainingSeconds(4000, 100000, 1000, 2000));
  // Bytes still due never read as no time left: nothing received yet, no
  // block size yet, fast blocks, the last partial block.
  EXPECT_EQ(1u, DownloadRemainingSeconds(0, 100000, 4096, 0));
  EXPECT_EQ(1u, DownloadRemainingSeconds(4000, 100000, 0, 2000));
  EXPECT_EQ(1u, DownloadRemainingSeconds(4000, 100000, 1000, 10));
  EXPECT_EQ(1u, DownloadRemainingSeconds(99500, 100000, 1000, 900000));
  // Every byte in: nothing left.
  EXPECT_EQ(0u, DownloadRemainingSeconds(100000, 100000, 1000, 2000));
  OVString path("MVMain.dll");
  EXPECT_EQ("Downloading: MVMain.dll. Estimated time remaining: 1 Minute, 1 Second",
            std::string(DownloadEstimateLine(&path, TimeRemainingFromSeconds(61)).GetCString()));
}

}  // namespace

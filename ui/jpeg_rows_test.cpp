/*
 * Drives DecodeJpegRows with pictures encoded in memory and a sink that gathers the rows, so the
 * expected colours and sizes are known without sample files. Valid pictures are checked for size
 * and for colour away from edges. Damaged ones must give 1, and a refusing sink must get its own
 * code back. The last test can also write its pictures out as seeds for fuzzing.
 */
#include "ui/jpeg_rows.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/jpeg_writer.h"
#include "tests/support/temp_dir.h"

namespace {

using mvtest::EncodeJpeg;
using mvtest::JpegWriteOptions;

// Collects the decoded picture; a Begin result other than 0 refuses it.
struct Collect final : IJpegRowSink {
  // A size of -1 means Begin has not run. samplesPerPixel has to be 1 before a palette decode,
  // because Row copies width times that many samples.
  int width = -1, height = -1, rows = 0, refuse = 0, samplesPerPixel = 3;
  std::vector<uint8_t> pixels;
  int Begin(int w, int h) override {
    width = w;
    height = h;
    if (!refuse) pixels.resize(static_cast<size_t>(w) * h * samplesPerPixel);
    return refuse;
  }
  // The samples are valid only during the call, so they are copied, to the place that y gives and
  // not simply appended.
  void Row(int y, const uint8_t* samples) override {
    std::copy(samples, samples + width * samplesPerPixel,
              pixels.begin() + static_cast<size_t>(y) * width * samplesPerPixel);
    ++rows;
  }
};

int Decode(const std::string& jpeg, int flags, const JpegColorMap* map, Collect* out) {
  return DecodeJpegRows(reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size(), flags, map,
                        out);
}

// Left half one colour, right half another: decoding keeps colours and place.
std::vector<uint8_t> TwoColours(int width, int height) {
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
      const bool left = x < width / 2;
      p[0] = left ? 200 : 30;
      p[1] = left ? 40 : 150;
      p[2] = left ? 40 : 220;
    }
  }
  return rgb;
}

void ExpectNear(const uint8_t* p, int r, int g, int b, const char* where) {
  // Allows for the loss of JPEG coding; the samples come straight from the decoder, without
  // packing to 16 bits.
  constexpr int kTolerance = 12;
  EXPECT_NEAR(p[0], r, kTolerance) << where;
  EXPECT_NEAR(p[1], g, kTolerance) << where;
  EXPECT_NEAR(p[2], b, kTolerance) << where;
}

struct RgbCase {
  const char* name;
  int width, height;
  JpegWriteOptions options;
};

TEST(JpegRows, DecodesColoursAndSizes) {
  // 37 by 19 is no multiple of the 8-pixel block, so the decoder has to cut the last blocks to
  // size.
  const RgbCase cases[] = {
      {"baseline", 64, 32, {}},
      {"odd width", 37, 19, {}},
      {"full chroma", 48, 16, {95, false, false, true}},
      {"progressive", 40, 24, {95, true}},
      {"restart markers", 64, 48, {95, false, false, true, 1}},
  };
  for (const RgbCase& c : cases) {
    const std::string jpeg =
        EncodeJpeg(c.width, c.height, TwoColours(c.width, c.height), c.options);
    // Stops at a picture that was not encoded, before its absence looks like a decoding failure.
    ASSERT_FALSE(jpeg.empty()) << c.name;
    Collect out;
    ASSERT_EQ(Decode(jpeg, 0, nullptr, &out), 0) << c.name;
    EXPECT_EQ(out.width, c.width) << c.name;
    EXPECT_EQ(out.height, c.height) << c.name;
    // Together with the height this shows one Row call per line.
    EXPECT_EQ(out.rows, c.height) << c.name;
    // Sample away from the edge between the halves, where chroma bleeds.
    const int y = c.height / 2;
    // Columns 2 and width - 3: at width 37 these are 2 and 34, with the halves meeting at 18.
    ExpectNear(&out.pixels[(static_cast<size_t>(y) * c.width + 2) * 3], 200, 40, 40, c.name);
    ExpectNear(&out.pixels[(static_cast<size_t>(y) * c.width + c.width - 3) * 3], 30, 150, 220,
               c.name);
  }
}

TEST(JpegRows, GreyPicturesComeOutAsRgb) {
  const std::string jpeg =
      EncodeJpeg(16, 16, mvtest::SolidRgb(16, 16, 90, 90, 90), {95, false, true});
  Collect out;
  ASSERT_EQ(Decode(jpeg, 0, nullptr, &out), 0);
  // Row 8, column 8. The offset counts three samples per pixel, since grey is widened to RGB.
  ExpectNear(&out.pixels[(8 * 16 + 8) * 3], 90, 90, 90, "grey");
}

TEST(JpegRows, ScaleFlagsPickTheOutputSize) {
  // Both sides divide evenly by 4, so no expected size depends on rounding.
  const std::string jpeg = EncodeJpeg(64, 40, TwoColours(64, 40));
  const struct {
    int flags, width, height;
  } cases[] = {{0, 64, 40},
               {kJpegHalf, 32, 20},
               {kJpegThird, 32, 20},  // answered with 1/2
               {kJpegQuarter, 16, 10},
               {kJpegHalf | kJpegQuarter, 32, 20}};  // the first set bit wins
  for (const auto& c : cases) {
    Collect out;
    ASSERT_EQ(Decode(jpeg, c.flags, nullptr, &out), 0) << c.flags;
    EXPECT_EQ(out.width, c.width) << c.flags;
    EXPECT_EQ(out.height, c.height) << c.flags;
  }
}

TEST(JpegRows, QuantisesToTheGivenColourMap) {
  // Eight corners of the colour cube; the two colours of the picture lie near
  // red (index 1) and a light blue that dithering mixes from blue and cyan.
  uint8_t red[8], green[8], blue[8];
  // Bits 0, 1 and 2 of the index switch red, green and blue: 1 is pure red, 6 is cyan.
  for (int i = 0; i < 8; ++i) {
    red[i] = (i & 1) ? 255 : 0;
    green[i] = (i & 2) ? 255 : 0;
    blue[i] = (i & 4) ? 255 : 0;
  }
  const JpegColorMap map = {8, red, green, blue};
  // Each channel is 5 away from entry 1, so nearly every pixel should choose it and dithering
  // should seldom pick another.
  const std::string jpeg = EncodeJpeg(33, 8, mvtest::SolidRgb(33, 8, 250, 5, 5));
  Collect out;
  out.samplesPerPixel = 1;
  ASSERT_EQ(Decode(jpeg, kJpegToPalette, &map, &out), 0);
  EXPECT_EQ(out.width, 33);
  int reds = 0;
  for (uint8_t index : out.pixels) reds += index == 1;
  // Of 264 pixels at least 237 must be red, which leaves 27 for dithering.
  EXPECT_GE(reds, 33 * 8 * 9 / 10);

  // An empty map and a missing one are both refused before the sink is called.
  const JpegColorMap none = {0, red, green, blue};
  EXPECT_EQ(Decode(jpeg, kJpegToPalette, &none, &out), 1);
  EXPECT_EQ(Decode(jpeg, kJpegToPalette, nullptr, &out), 1);
}

TEST(JpegRows, DamagedInputFailsWithoutLeaks) {
  // A progressive picture is read to its end before the first row comes out, so these cuts fail
  // before Begin.
  const std::string jpeg = EncodeJpeg(40, 24, TwoColours(40, 24), {95, true});
  // Every prefix ends early: the decoder must ask for more and fail. The
  // sanitizers' leak check covers every failing path.
  for (size_t n = 0; n < jpeg.size(); n += 7) {
    Collect out;
    EXPECT_EQ(Decode(jpeg.substr(0, n), 0, nullptr, &out), 1) << n;
  }
  Collect out;
  // The end marker is two bytes long, so one byte less leaves it incomplete.
  EXPECT_EQ(Decode(jpeg.substr(0, jpeg.size() - 1), 0, nullptr, &out), 1) << "no end marker";

  std::string garbage = jpeg;
  // The first two bytes, the start marker, stay as they are, so the decoder gets past its first
  // check and meets the damage in the headers.
  for (size_t i = 2; i < 40; ++i) garbage[i] = static_cast<char>(0xA5 ^ i);
  EXPECT_EQ(Decode(garbage, 0, nullptr, &out), 1);
  EXPECT_EQ(Decode("not a picture", 0, nullptr, &out), 1);
}

TEST(JpegRows, SinkRefusalEndsDecoding) {
  const std::string jpeg = EncodeJpeg(8, 8, mvtest::SolidRgb(8, 8, 1, 2, 3));
  Collect out;
  // 8 differs from the decoder's own codes, so it can only have come from the sink.
  out.refuse = 8;
  EXPECT_EQ(Decode(jpeg, 0, nullptr, &out), 8);
  EXPECT_EQ(out.rows, 0);
}

// Writes the fuzz target's seeds into MV_WRITE_JPEG_SEEDS; without it only
// checks that each decodes.
TEST(JpegRows, FuzzSeedsDecode) {
  const struct {
    const char* name;
    int width, height;
    JpegWriteOptions options;
  } seeds[] = {
      {"baseline.jpg", 16, 16, {75}},
      {"odd.jpg", 13, 7, {50}},
      {"progressive.jpg", 24, 16, {75, true}},
      {"grey.jpg", 9, 9, {75, false, true}},
      {"restart.jpg", 32, 32, {60, false, false, true, 1}},
  };
  // Null when the variable is not set; nothing is written then.
  const char* dir = std::getenv("MV_WRITE_JPEG_SEEDS");
  for (const auto& s : seeds) {
    const std::string jpeg =
        EncodeJpeg(s.width, s.height, TwoColours(s.width, s.height), s.options);
    Collect out;
    // EXPECT lets the loop go on, so one bad seed does not hide the others.
    EXPECT_EQ(Decode(jpeg, 0, nullptr, &out), 0) << s.name;
    if (dir) {
      const std::string path = std::string(dir) + "/" + s.name;
      EXPECT_TRUE(mvtest::WriteWholeFile(path, jpeg)) << path;
    }
  }
}

}  // namespace

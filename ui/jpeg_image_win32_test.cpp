// JPEG pictures into DIB sections and screen bitmaps, on both output paths.
#include <gtest/gtest.h>
#include <windows.h>
// psapi.h needs windows.h first.
#include <psapi.h>

#include <cstddef>
#include <string>
#include <vector>

#include "tests/support/jpeg_writer.h"
#include "tests/support/toolkit_fixture.h"
#include "ui/dib.h"
#include "ui/jpeg_image.h"

namespace {

// Left half red, right half blue.
std::vector<uint8_t> Halves(int width, int height) {
  std::vector<uint8_t> rgb(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
      // Integer division gives an odd column to the right half: at width 37 columns 0 to 17 are
      // red, and at width 1 the single pixel is blue.
      const bool left = x < width / 2;
      p[0] = left ? 220 : 10;
      p[1] = 20;
      p[2] = left ? 10 : 230;
    }
  }
  return rgb;
}

// Hands back the bitmap beside the code, so a test can check that a failure leaves it null.
HBITMAP Decode(const std::string& jpeg, int flags, HPALETTE palette, int* result) {
  HBITMAP bitmap = nullptr;
  *result = DecodeJpeg(reinterpret_cast<const uint8_t*>(jpeg.data()), jpeg.size(), flags, palette,
                       &bitmap);
  return bitmap;
}

// For a DIB section GetObject also fills in the address of the pixels and the colour masks. The
// address is good only until the bitmap is deleted.
DIBSECTION Section(HBITMAP bitmap) {
  DIBSECTION ds = {};
  GetObjectA(bitmap, sizeof(ds), &ds);
  return ds;
}

// 5-6-5 pixel x of row y, widened back to 8 bits per channel.
COLORREF Pixel565(const DIBSECTION& ds, int x, int y) {
  const auto* row = static_cast<const uint8_t*>(ds.dsBm.bmBits) + y * ds.dsBm.bmWidthBytes;
  // The low byte comes first in memory, matching the order in which the sink writes it.
  const uint16_t p = static_cast<uint16_t>(row[2 * x] | row[2 * x + 1] << 8);
  // The bits dropped in packing come back as zeros: 220 returns as 216 and 230 as 224. Red and
  // blue lose at most 7, green at most 3.
  return RGB(((p >> 11) & 31) << 3, ((p >> 5) & 63) << 2, (p & 31) << 3);
}

void ExpectNear(COLORREF got, int r, int g, int b, const std::string& where) {
  // Has to cover both the loss of JPEG coding and that of the 5-6-5 packing.
  constexpr int kTolerance = 16;
  EXPECT_NEAR(GetRValue(got), r, kTolerance) << where;
  EXPECT_NEAR(GetGValue(got), g, kTolerance) << where;
  EXPECT_NEAR(GetBValue(got), b, kTolerance) << where;
}

// Black, red, blue and white, plus greys.
HPALETTE TestPalette() {
  // LOGPALETTE already contains one entry, so seven more make the eight announced below.
  std::vector<uint8_t> block(sizeof(LOGPALETTE) + 7 * sizeof(PALETTEENTRY));
  auto* log = reinterpret_cast<LOGPALETTE*>(block.data());
  auto* entries = reinterpret_cast<PALETTEENTRY*>(block.data() + offsetof(LOGPALETTE, palPalEntry));
  log->palVersion = 0x300;
  log->palNumEntries = 8;
  const BYTE colours[8][3] = {{0, 0, 0},    {220, 20, 10},   {10, 20, 230},   {255, 255, 255},
                              {64, 64, 64}, {128, 128, 128}, {192, 192, 192}, {0, 255, 0}};
  for (int i = 0; i < 8; ++i) entries[i] = {colours[i][0], colours[i][1], colours[i][2], 0};
  return CreatePalette(log);
}

class JpegImage : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(OVBasicsInit(), 1); }
  void TearDown() override {
    if (palette) DeleteObject(palette);
    OVBasicsShutdown();
  }
  // Made with the fixture object, before SetUp runs; each test gets its own palette, and TearDown
  // deletes it.
  HPALETTE palette = TestPalette();
};

TEST_F(JpegImage, SixteenBitPathKeepsColoursAndAlignsOddRows) {
  // Rows of 128 bytes need no padding, 74 are padded to 76, and 2 are padded to 4.
  for (int width : {64, 37, 1}) {
    const int height = 9;
    const std::string jpeg = mvtest::EncodeJpeg(width, height, Halves(width, height));
    int result = -1;
    // DecodeJpeg returns the section with or without kJpegKeepDib; LoadJpegResource is the one
    // that reads that flag.
    HBITMAP dib = Decode(jpeg, kJpegKeepDib, nullptr, &result);
    ASSERT_EQ(result, 0) << width;
    const DIBSECTION ds = Section(dib);
    EXPECT_EQ(ds.dsBm.bmWidth, width);
    EXPECT_EQ(ds.dsBm.bmHeight, height);
    EXPECT_EQ(ds.dsBm.bmBitsPixel, 16);
    EXPECT_EQ(ds.dsBm.bmWidthBytes, (width * 2 + 3) & ~3);
    for (int y = 0; y < height; ++y) {  // every row starts and ends in its own colour
      const std::string where = std::to_string(width) + " row " + std::to_string(y);
      // A picture one pixel wide has no column 1 and no red half, so the left side is checked on
      // the wider ones alone.
      if (width > 8) ExpectNear(Pixel565(ds, 1, y), 220, 20, 10, where);
      ExpectNear(Pixel565(ds, width - 1, y), 10, 20, 230, where);
    }
    DeleteObject(dib);
  }
}

TEST_F(JpegImage, RowsRunFromTheTop) {
  std::vector<uint8_t> rgb = mvtest::SolidRgb(16, 16, 220, 20, 10);
  // Half of the 768 bytes is where row 8 starts. From there red and blue change while green stays
  // at 20.
  for (size_t i = rgb.size() / 2; i < rgb.size(); i += 3) rgb[i] = 10, rgb[i + 2] = 230;
  int result = -1;
  HBITMAP dib = Decode(mvtest::EncodeJpeg(16, 16, rgb), kJpegKeepDib, nullptr, &result);
  ASSERT_EQ(result, 0);
  const DIBSECTION ds = Section(dib);
  // The rows are read by address, so a bottom-up section would swap the two colours and fail both
  // checks.
  ExpectNear(Pixel565(ds, 8, 0), 220, 20, 10, "first row in memory is the top");
  ExpectNear(Pixel565(ds, 8, 15), 10, 20, 230, "last row is the bottom");
  DeleteObject(dib);
}

TEST_F(JpegImage, PalettePathQuantisesToThePaletteAndAlignsRows) {
  // 64 indexes fill a row exactly; 13 are padded to 16 bytes.
  for (int width : {64, 13}) {
    const int height = 6;
    const std::string jpeg = mvtest::EncodeJpeg(width, height, Halves(width, height));
    int result = -1;
    HBITMAP dib = Decode(jpeg, kJpegToPalette | kJpegKeepDib, palette, &result);
    ASSERT_EQ(result, 0);
    const DIBSECTION ds = Section(dib);
    EXPECT_EQ(ds.dsBm.bmBitsPixel, 8);
    EXPECT_EQ(ds.dsBm.bmWidthBytes, (width + 3) & ~3);
    // The colour table can be read only through a DC that has the section selected.
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, dib);
    RGBQUAD table[256];
    ASSERT_GE(GetDIBColorTable(dc, 0, 256, table), 8u);
    // Entries 1 and 2 are the palette's red and blue. A mix-up of red and blue while filling the
    // table would show here.
    EXPECT_EQ(table[1].rgbRed, 220);
    EXPECT_EQ(table[2].rgbBlue, 230);
    SelectObject(dc, old);
    DeleteDC(dc);
    const auto* bits = static_cast<const uint8_t*>(ds.dsBm.bmBits);
    int red = 0, blue = 0;
    for (int y = 0; y < height; ++y) {
      const uint8_t* row = bits + y * ds.dsBm.bmWidthBytes;
      // Each comparison adds 0 or 1, so the sums count rows. The columns lie one pixel in from the
      // edges, far from the middle where the colours blend, and the source colours equal palette
      // entries, which leaves dithering little error to spread.
      red += row[1] == 1;
      blue += row[width - 2] == 2;
    }
    EXPECT_EQ(red, height) << width;
    EXPECT_EQ(blue, height) << width;
    DeleteObject(dib);
  }
}

TEST_F(JpegImage, ScreenBitmapsShowThePicture) {
  const std::string jpeg = mvtest::EncodeJpeg(40, 20, Halves(40, 20));
  // The palette is passed both times, but DecodeJpeg uses it only when the flag is set.
  for (int flags : {0, kJpegToPalette}) {
    int result = -1;
    HBITMAP bitmap = Decode(jpeg, flags, palette, &result);
    ASSERT_EQ(result, 0);
    HBITMAP screen = nullptr;
    // The 16-bit DIB carries its own colours and needs no palette; the 8-bit one is drawn with the
    // palette it was quantised to.
    ASSERT_EQ(ConvertToScreenBitmap(bitmap, flags ? palette : nullptr, &screen), 0);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, screen);
    // Columns 3 and 36 of 40 lie well inside their halves.
    ExpectNear(GetPixel(dc, 3, 10), 220, 20, 10, "left");
    ExpectNear(GetPixel(dc, 36, 10), 10, 20, 230, "right");
    // GDI does not delete a bitmap that is still selected, so it is taken out before DeleteObject.
    SelectObject(dc, old);
    DeleteDC(dc);
    BITMAP info = {};
    GetObjectA(screen, sizeof(info), &info);
    EXPECT_EQ(info.bmWidth, 40);
    DeleteObject(screen);
    DeleteObject(bitmap);
  }
}

// Memory committed by the process, which grows when sections or decoder buffers are not freed.
size_t ProcessMemory() {
  PROCESS_MEMORY_COUNTERS counters = {};
  counters.cb = sizeof(counters);
  GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters));
  return counters.PagefileUsage;
}

TEST_F(JpegImage, DamagedPicturesFailWithNothingLeft) {
  // 512 x 512: each 16-bit DIB made before the failure is half a megabyte.
  const std::string jpeg = mvtest::EncodeJpeg(512, 512, Halves(512, 512), {50});
  const std::string cases[] = {
      jpeg.substr(0, jpeg.size() * 3 / 4),  // ends inside the scan
      jpeg.substr(0, jpeg.size() - 2),      // no end marker
      jpeg.substr(0, 100),                  // inside the header
      std::string(),
      "GIF89a",
  };
  // Both output paths must give 1 and a null bitmap for every damaged input.
  for (const std::string& bytes : cases) {
    int result = -1;
    EXPECT_EQ(Decode(bytes, 0, nullptr, &result), nullptr);
    EXPECT_EQ(result, 1) << bytes.size();
    EXPECT_EQ(Decode(bytes, kJpegToPalette, palette, &result), nullptr);
    EXPECT_EQ(result, 1) << bytes.size();
  }
  // Measured after the loop above, so whatever the first decodes allocate once and keep is already
  // counted.
  const size_t before = ProcessMemory();
  for (int i = 0; i < 100; ++i) {
    int result = -1;
    Decode(cases[0], 0, nullptr, &result);
  }
  // A section takes 1024 bytes times 512 rows. A hundred of them would be 50 MB, while the limit
  // of 8 MB equals 16 and leaves room for ordinary heap growth.
  EXPECT_LT(ProcessMemory(), before + 8 * 1024 * 1024) << "a leak would hold 50 MB";

  HPALETTE empty = nullptr;
  int result = -1;
  // Without a palette the colour map has count 0, and DecodeJpegRows refuses it before it calls
  // the library.
  EXPECT_EQ(Decode(jpeg, kJpegToPalette, empty, &result), nullptr);
  EXPECT_EQ(result, 1) << "the palette path needs a palette";
  HBITMAP bitmap = nullptr;
  // A name that is not found leaves no data to decode, which gives 1 and a null bitmap.
  EXPECT_EQ(LoadJpegResource(GetModuleHandleA(nullptr), "NOSUCHPICTURE", 0, nullptr, &bitmap), 1);
  EXPECT_EQ(bitmap, nullptr);
}

TEST_F(JpegImage, DibsNeedAUsablePalette) {
  HBITMAP bitmap = nullptr;
  void* bits = nullptr;
  EXPECT_EQ(CreatePaletteDib(4, 4, nullptr, &bitmap, &bits), 1);
  ASSERT_EQ(CreatePaletteDib(5, 3, palette, &bitmap, &bits), 0);
  EXPECT_NE(bits, nullptr);
  DeleteObject(bitmap);
  ASSERT_EQ(Create565Dib(3, 3, &bitmap, &bits), 0);
  // The first mask is red's. 0xF800 shows that the system took the section as 5-6-5.
  EXPECT_EQ(Section(bitmap).dsBitfields[0], 0xF800u);
  DeleteObject(bitmap);
  // The size asked for, narrow or beyond the widths the retries reach.
  for (int width : {30, 2048, 2098, 2500}) {
    // 30 must not come back as 80, the first retry's width. From 2048 up there are no retries, so
    // the first call has to succeed.
    HBITMAP screen = CreateScreenBitmap(width, 10);
    ASSERT_NE(screen, nullptr) << width;
    BITMAP made = {};
    GetObjectA(screen, sizeof made, &made);
    EXPECT_EQ(made.bmWidth, width);
    EXPECT_EQ(made.bmHeight, 10);
    DeleteObject(screen);
  }
}

}  // namespace

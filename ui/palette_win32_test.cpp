// Palettes from bitmap colour tables, and the library's start and end.
#include <gtest/gtest.h>

#include <vector>

#include "ui/ov_basics.h"
#include "ui/ov_library.h"
#include "ui/palette.h"

namespace {

// A BITMAPINFO of bits per pixel whose colour table entry i is (i, 255 - i, i / 2).
std::vector<uint8_t> BitmapInfo(int bits) {
  // Room for 256 entries whatever the bit count, so the number of entries in the palette can only
  // come from biBitCount.
  std::vector<uint8_t> block(sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD));
  auto* header = reinterpret_cast<BITMAPINFOHEADER*>(block.data());
  header->biSize = sizeof(BITMAPINFOHEADER);
  header->biWidth = 16;
  header->biHeight = 16;
  header->biPlanes = 1;
  header->biBitCount = static_cast<WORD>(bits);
  header->biClrUsed = 3;  // not consulted
  auto* table = reinterpret_cast<RGBQUAD*>(block.data() + header->biSize);
  for (int i = 0; i < 256; ++i) {
    // RGBQUAD lists blue, green, red: entry 10 holds blue 5, green 245 and red 10.
    table[i] = {static_cast<BYTE>(i / 2), static_cast<BYTE>(255 - i), static_cast<BYTE>(i), 0};
  }
  return block;
}

TEST(Palette, FromColourTables) {
  const struct {
    int bits;
    int result;
    // The last two cases have no colour table to read: they must give 1 and leave the palette
    // null.
    int entries;
  } cases[] = {{8, 0, 256}, {4, 0, 16}, {1, 0, 2}, {24, 1, 0}, {16, 1, 0}};
  for (const auto& c : cases) {
    const std::vector<uint8_t> info = BitmapInfo(c.bits);
    HPALETTE palette = nullptr;
    ASSERT_EQ(
        PaletteFromBitmapInfo(reinterpret_cast<const BITMAPINFOHEADER*>(info.data()), &palette),
        c.result)
        << c.bits;
    if (c.result != 0) {
      EXPECT_EQ(palette, nullptr);
      continue;
    }
    WORD count = 0;
    // For a palette GetObject writes just the number of entries, as a WORD.
    GetObjectA(palette, sizeof(count), &count);
    EXPECT_EQ(count, c.entries) << c.bits;
    PALETTEENTRY entries[256];
    ASSERT_EQ(GetPaletteEntries(palette, 0, count, entries), count);
    for (int i = 0; i < count; ++i) {
      ASSERT_EQ(entries[i].peRed, i) << "red from its place, not blue's";
      ASSERT_EQ(entries[i].peGreen, 255 - i);
      ASSERT_EQ(entries[i].peBlue, i / 2);
      ASSERT_EQ(entries[i].peFlags, 0);
    }
    // On this true-colour display the palette stays as it is.
    EXPECT_EQ(MakeIdentityPalette(palette), 0);
    PALETTEENTRY after[256];
    GetPaletteEntries(palette, 0, count, after);
    // Holds only on a display without a palette; on a palette display the entries would be
    // rewritten from the system's.
    EXPECT_EQ(memcmp(entries, after, count * sizeof(PALETTEENTRY)), 0);
    DeleteObject(palette);
  }
}

TEST(Palette, TrueColourDisplaysUseNone) {
  // Starts as a non-null value, so the check below proves that the function wrote the null. The
  // display test comes before the resource lookup, so the named resource need not exist.
  HPALETTE palette = reinterpret_cast<HPALETTE>(1);
  EXPECT_EQ(LoadPaletteResource(GetModuleHandleA(nullptr), "Palette", &palette), 0);
  EXPECT_EQ(palette, nullptr);
}

TEST(OVBasicsWindows, SharedDCLivesUntilTheLastShutdown) {
  // The counts below hold only if nothing else in the process has the library initialised.
  ASSERT_EQ(OVBasicsInitCount(), 0);
  ASSERT_EQ(OVBasicsInit(), 1);
  HDC shared = OVSharedDC();
  ASSERT_NE(shared, nullptr);
  EXPECT_EQ(GetObjectType(shared), static_cast<DWORD>(OBJ_MEMDC));
  EXPECT_EQ(OVOsVersion().dwOSVersionInfoSize, sizeof(OSVERSIONINFOA));
  EXPECT_NE(OVOsVersion().dwMajorVersion, 0u);
  ASSERT_EQ(OVBasicsInit(), 1);
  EXPECT_EQ(OVSharedDC(), shared) << "made once";
  // The first of two shutdowns balances the second init, so the DC must survive it.
  OVBasicsShutdown();
  EXPECT_EQ(OVSharedDC(), shared);
  EXPECT_EQ(GetObjectType(shared), static_cast<DWORD>(OBJ_MEMDC));
  OVBasicsShutdown();
  EXPECT_EQ(OVSharedDC(), nullptr);
  // GetObjectType gives 0 for a handle that is no longer valid, which shows that the DC was really
  // deleted and the pointer not merely cleared.
  EXPECT_EQ(GetObjectType(shared), 0u) << "deleted by the last shutdown";
}

}  // namespace

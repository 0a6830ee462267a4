// The loader's resources as the running program finds them through the system:
// this test program links the same compiled script as Morvane.exe.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

struct Blob {
  const uint8_t* data = nullptr;
  DWORD size = 0;
};

Blob FindBlob(const char* name, const char* type) {
  HMODULE self = GetModuleHandleA(nullptr);
  HRSRC found = FindResourceA(self, name, type);
  if (found == nullptr) return {};
  HGLOBAL loaded = LoadResource(self, found);
  return {static_cast<const uint8_t*>(LockResource(loaded)), SizeofResource(self, found)};
}

// Width and height from the first start-of-frame segment, or 0, 0.
SIZE JpegSize(const Blob& b) {
  if (b.size < 4 || b.data[0] != 0xFF || b.data[1] != 0xD8) return {0, 0};
  for (DWORD i = 2; i + 9 < b.size;) {
    if (b.data[i] != 0xFF) return {0, 0};
    uint8_t marker = b.data[i + 1];
    DWORD length = (b.data[i + 2] << 8) | b.data[i + 3];
    if (marker >= 0xC0 && marker <= 0xC3)
      return {(b.data[i + 7] << 8) | b.data[i + 8], (b.data[i + 5] << 8) | b.data[i + 6]};
    i += 2 + length;
  }
  return {0, 0};
}

TEST(LoaderResources, PicturesHoldTheScreenLayout) {
  SIZE screen = JpegSize(FindBlob("STUBSCREEN", "JPEG"));
  // The window's elements reach 341 x 403, the install flow's read-me field 346.
  EXPECT_GE(screen.cx, 346);
  EXPECT_GE(screen.cy, 403);
  SIZE controls = JpegSize(FindBlob("OVControls", "JPEG"));
  EXPECT_EQ(controls.cx, 192);
  EXPECT_EQ(controls.cy, 72);

  HBITMAP mask = LoadBitmapA(GetModuleHandleA(nullptr), "OVControlsMask");
  ASSERT_NE(mask, nullptr);
  BITMAP info{};
  GetObjectA(mask, sizeof info, &info);
  EXPECT_EQ(info.bmBitsPixel, 1);  // a monochrome bitmap, as MaskBlt needs
  EXPECT_EQ(info.bmWidth, 192);
  EXPECT_EQ(info.bmHeight, 72);
  DeleteObject(mask);
}

TEST(LoaderResources, PaletteBitmapCarriesAFullColourTable) {
  Blob palette = FindBlob("Palette", MAKEINTRESOURCEA(2));
  ASSERT_GE(palette.size, sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD));
  const auto* header = reinterpret_cast<const BITMAPINFOHEADER*>(palette.data);
  EXPECT_EQ(header->biBitCount, 8);
  const auto* colours = reinterpret_cast<const RGBQUAD*>(palette.data + header->biSize);
  // The system's static colours sit at both ends: black first, white last.
  EXPECT_EQ(RGB(colours[0].rgbRed, colours[0].rgbGreen, colours[0].rgbBlue), RGB(0, 0, 0));
  EXPECT_EQ(RGB(colours[255].rgbRed, colours[255].rgbGreen, colours[255].rgbBlue),
            RGB(255, 255, 255));
}

TEST(LoaderResources, NoticeTextIconAndVersion) {
  char notice[1024] = {};
  int length = LoadStringA(GetModuleHandleA(nullptr), 1, notice, sizeof notice);
  EXPECT_GT(length, 40);
  EXPECT_LT(length, 1023);  // LoadResourceString reads at most 1022 characters
  EXPECT_NE(LoadIconA(GetModuleHandleA(nullptr), "MORVANESTUB"), nullptr);

  char path[MAX_PATH] = {};
  ASSERT_GT(GetModuleFileNameA(nullptr, path, sizeof path), 0u);
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeA(path, &ignored);
  ASSERT_GT(size, 0u);
  std::vector<char> block(size);
  ASSERT_TRUE(GetFileVersionInfoA(path, 0, size, block.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT fixedSize = 0;
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &fixedSize));
  EXPECT_EQ(LOWORD(fixed->dwProductVersionLS), MV_LOADER_BUILD);
}

}  // namespace

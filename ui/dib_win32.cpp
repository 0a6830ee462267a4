/*
 * Creates the GDI bitmaps that pictures are decoded into or drawn from. Both DIB makers build
 * their header with TopDownHeader and pass it to MakeSection, which turns the system's answer into
 * a result code. ConvertToScreenBitmap gets its destination from CreateScreenBitmap and blits the
 * DIB into it. On success the caller owns the bitmap.
 */
#include <cstdlib>

#include "ui/dib.h"

namespace {

// CreateScreenBitmap's retries: the width grows by this step up to this width.
constexpr int kRetryStep = 50;
constexpr int kWidestRetry = 2048;

int MakeSection(const BITMAPINFO* info, HBITMAP* bitmap, void** bits) {
  *bits = nullptr;
  *bitmap = CreateDIBSection(nullptr, info, DIB_RGB_COLORS, bits, nullptr, 0);
  if (*bitmap) return 0;
  // Falls back to 2 so that a failure without an error code is not reported as 0.
  const DWORD error = GetLastError();
  return error ? static_cast<int>(error) : 2;
}

BITMAPINFOHEADER TopDownHeader(int width, int height, WORD bits) {
  BITMAPINFOHEADER h = {};
  h.biSize = sizeof(h);
  h.biWidth = width;
  // A negative height puts row 0 first in memory, so row y starts at y times the stride.
  h.biHeight = -height;
  h.biPlanes = 1;
  h.biBitCount = bits;
  h.biCompression = BI_RGB;
  return h;
}

}  // namespace

int CreatePaletteDib(int width, int height, HPALETTE palette, HBITMAP* bitmap, void** bits) {
  *bitmap = nullptr;
  *bits = nullptr;
  WORD count = 0;
  if (!palette || !GetObjectA(palette, sizeof(count), &count) || count == 0 || count > 256) {
    return 1;
  }
  // BITMAPINFO itself has room for one colour; this block holds 256, zeroed beyond count.
  auto* info =
      static_cast<BITMAPINFO*>(std::calloc(1, sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD)));
  if (!info) return 2;
  info->bmiHeader = TopDownHeader(width, height, 8);
  info->bmiHeader.biClrUsed = count;
  PALETTEENTRY entries[256];
  GetPaletteEntries(palette, 0, count, entries);
  for (int i = 0; i < count; ++i) {
    // RGBQUAD starts with blue, PALETTEENTRY with red.
    info->bmiColors[i] = {entries[i].peBlue, entries[i].peGreen, entries[i].peRed, 0};
  }
  const int result = MakeSection(info, bitmap, bits);
  std::free(info);
  return result;
}

int Create565Dib(int width, int height, HBITMAP* bitmap, void** bits) {
  struct {
    BITMAPINFOHEADER header;
    DWORD masks[3];
  } info = {TopDownHeader(width, height, 16), {0xF800, 0x07E0, 0x001F}};
  // With BI_RGB, 16 bits would mean 5-5-5; BI_BITFIELDS makes the system read the three masks
  // after the header.
  info.header.biCompression = BI_BITFIELDS;
  return MakeSection(reinterpret_cast<const BITMAPINFO*>(&info), bitmap, bits);
}

HBITMAP CreateScreenBitmap(int width, int height) {
  HWND desktop = GetDesktopWindow();
  HDC dc = GetDC(desktop);
  // The width asked for first, whatever it is; wider ones only when that fails.
  HBITMAP bitmap = CreateCompatibleBitmap(dc, width, height);
  // The width is tested before it grows: 2030 gets one retry at 2080, 2048 gets none.
  for (int w = width; !bitmap && w < kWidestRetry;) {
    w += kRetryStep;
    bitmap = CreateCompatibleBitmap(dc, w, height);
  }
  ReleaseDC(desktop, dc);
  return bitmap;
}

int ConvertToScreenBitmap(HBITMAP dib, HPALETTE palette, HBITMAP* bitmap) {
  *bitmap = nullptr;
  BITMAP info;
  if (!GetObjectA(dib, sizeof(info), &info)) return 2;
  HBITMAP target = CreateScreenBitmap(info.bmWidth, info.bmHeight);
  if (!target) return 2;
  HDC targetDC = CreateCompatibleDC(nullptr);
  HDC sourceDC = CreateCompatibleDC(nullptr);
  HGDIOBJ oldTarget = SelectObject(targetDC, target);
  HGDIOBJ oldSource = SelectObject(sourceDC, dib);
  HPALETTE oldPalette = nullptr;
  if (palette) {
    oldPalette = SelectPalette(targetDC, palette, FALSE);
    RealizePalette(targetDC);
  }
  BitBlt(targetDC, 0, 0, info.bmWidth, info.bmHeight, sourceDC, 0, 0, SRCCOPY);
  if (palette) SelectPalette(targetDC, oldPalette, FALSE);
  // The bitmap must leave the DC before the caller can select it elsewhere or delete it.
  SelectObject(targetDC, oldTarget);
  SelectObject(sourceDC, oldSource);
  DeleteDC(targetDC);
  DeleteDC(sourceDC);
  *bitmap = target;
  return 0;
}

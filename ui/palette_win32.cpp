/*
 * Builds GDI palettes from bitmap colour tables and fits a palette to the one the display uses.
 * LoadPaletteResource checks that the table lies within the resource and leaves the conversion to
 * PaletteFromBitmapInfo, while MakeIdentityPalette rewrites an existing palette in place. The
 * caller owns the palette it receives.
 */
#include <cstdlib>

#include "ui/palette.h"

namespace {

bool IsPaletteDisplay(HDC dc) { return (GetDeviceCaps(dc, RASTERCAPS) & RC_PALETTE) != 0; }

int EntriesForBitCount(int bits) {
  switch (bits) {
    case 1:
      return 2;
    case 4:
      return 16;
    case 8:
      return 256;
    default:
      return 0;
  }
}

}  // namespace

int PaletteFromBitmapInfo(const BITMAPINFOHEADER* header, HPALETTE* palette) {
  *palette = nullptr;
  const int count = EntriesForBitCount(header->biBitCount);
  if (count == 0) return 1;
  // LOGPALETTE already contains one entry, so 256 colours need 255 more: 8 + 255 * 4 = 1028 bytes.
  const size_t bytes = sizeof(LOGPALETTE) + sizeof(PALETTEENTRY) * (count - 1);
  auto* log = static_cast<LOGPALETTE*>(std::malloc(bytes));
  if (!log) return 2;
  log->palVersion = 0x300;
  log->palNumEntries = static_cast<WORD>(count);
  const auto* table = reinterpret_cast<const RGBQUAD*>(
      reinterpret_cast<const unsigned char*>(header) + header->biSize);
  for (int i = 0; i < count; ++i) {
    // Copied by name because RGBQUAD stores blue first and PALETTEENTRY red first.
    log->palPalEntry[i].peRed = table[i].rgbRed;
    log->palPalEntry[i].peGreen = table[i].rgbGreen;
    log->palPalEntry[i].peBlue = table[i].rgbBlue;
    log->palPalEntry[i].peFlags = 0;
  }
  *palette = CreatePalette(log);
  std::free(log);
  return 0;
}

int LoadPaletteResource(HINSTANCE instance, const char* name, HPALETTE* palette) {
  *palette = nullptr;
  HWND desktop = GetDesktopWindow();
  HDC dc = GetDC(desktop);
  const bool paletteDisplay = IsPaletteDisplay(dc);
  ReleaseDC(desktop, dc);
  if (!paletteDisplay) return 0;

  HRSRC found = FindResourceA(instance, name, reinterpret_cast<LPCSTR>(RT_BITMAP));
  HGLOBAL loaded = found ? LoadResource(instance, found) : nullptr;
  const auto* header =
      loaded ? static_cast<const BITMAPINFOHEADER*>(LockResource(loaded)) : nullptr;
  if (!header) return 1;
  // The colour table must lie inside the resource.
  const DWORD size = SizeofResource(instance, found);
  const int count = EntriesForBitCount(header->biBitCount);
  // biSize is compared first so that the subtraction cannot wrap. With 8 bits, a size of 1064 and
  // a header of 40 leave exactly the 1024 bytes needed.
  if (size < sizeof(BITMAPINFOHEADER) || header->biSize > size ||
      size - header->biSize < static_cast<DWORD>(count) * sizeof(RGBQUAD)) {
    return 1;
  }
  const int result = PaletteFromBitmapInfo(header, palette);
  FreeResource(loaded);
  // The handle is tested too, because the result is 0 even when CreatePalette returns null.
  if (result != 0 || !*palette) {
    if (*palette) DeleteObject(*palette);
    *palette = nullptr;
    return 1;
  }
  return 0;
}

int MakeIdentityPalette(HPALETTE palette) {
  HWND desktop = GetDesktopWindow();
  HDC dc = GetDC(desktop);
  const int colours = GetDeviceCaps(dc, NUMCOLORS);
  const int size = GetDeviceCaps(dc, SIZEPALETTE);
  if (palette && IsPaletteDisplay(dc) && colours <= 256 && size <= 256 && size > 0) {
    SetSystemPaletteUse(dc, SYSPAL_NOSTATIC);
    SetSystemPaletteUse(dc, SYSPAL_STATIC);
    HPALETTE previous = SelectPalette(dc, palette, FALSE);
    RealizePalette(dc);
    SelectPalette(dc, previous, FALSE);

    PALETTEENTRY entries[256];
    GetSystemPaletteEntries(dc, 0, size, entries);
    const int statics = colours / 2;
    for (int i = 0; i < size; ++i) {
      // With 20 colours in a palette of 256, entries 0 to 9 and 246 to 255 are the system's fixed
      // ones. The others get PC_NOCOLLAPSE, so that they are not merged with an equal colour at
      // another index.
      const bool fixed = i < statics || i >= size - statics;
      entries[i].peFlags = fixed ? 0 : PC_NOCOLLAPSE;
    }
    SetPaletteEntries(palette, 0, size, entries);
  }
  ReleaseDC(desktop, dc);
  return 0;
}

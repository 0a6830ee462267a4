#pragma once
#include <windows.h>

// Palettes for palette-based (256-colour) displays. On true-colour displays
// the program uses no palette at all.

// The palette from the colour table of the bitmap resource name: 0 with the
// palette, or 0 with null on a display without palettes; 1 on failure.
int LoadPaletteResource(HINSTANCE instance, const char* name, HPALETTE* palette);
// A palette of 2, 16 or 256 entries (by biBitCount 1, 4 or 8) from the colour
// table that starts biSize bytes after header: 0, 1 for another bit count, 2
// out of memory.
int PaletteFromBitmapInfo(const BITMAPINFOHEADER* header, HPALETTE* palette);
// Makes palette hold the system palette index for index, so that bitmaps
// quantised to it blit without translation. Nothing happens without a palette
// display. Always 0.
int MakeIdentityPalette(HPALETTE palette);

#pragma once
#include <windows.h>

// Top-down DIB sections; rows are padded to multiples of 4 bytes. Results: 0,
// 1 (a palette without entries or with more than 256), 2 (no memory) or the
// system's error code when the section cannot be made.

// 8 bits per pixel with the palette's colours as the colour table.
int CreatePaletteDib(int width, int height, HPALETTE palette, HBITMAP* bitmap, void** bits);
// 16 bits per pixel, 5-6-5.
int Create565Dib(int width, int height, HBITMAP* bitmap, void** bits);

// A bitmap compatible with the screen, of the size asked for; when the system
// refuses it, the width grows by 50 pixels per try up to 2048. Null on failure.
HBITMAP CreateScreenBitmap(int width, int height);
// A screen bitmap with a copy of dib (through palette when given): 0, or 2
// when none can be made.
int ConvertToScreenBitmap(HBITMAP dib, HPALETTE palette, HBITMAP* bitmap);

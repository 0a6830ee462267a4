#pragma once
#include <windows.h>

#include <cstddef>
#include <cstdint>

#include "ui/jpeg_rows.h"

// JPEG pictures to bitmaps. flags are the kJpeg bits of ui/jpeg_rows.h: with
// kJpegToPalette the picture is quantised (Floyd-Steinberg) to palette into an
// 8-bit DIB, else it goes into a 16-bit 5-6-5 DIB; kJpegKeepDib hands back that
// DIB section instead of a screen-compatible copy. The caller owns the bitmap.

// The resource of type "JPEG" called name: 0, 1 when it is missing or cannot
// be decoded, or a code of DecodeJpeg or ConvertToScreenBitmap.
int LoadJpegResource(HINSTANCE instance, const char* name, int flags, HPALETTE palette,
                     HBITMAP* bitmap);
// A DIB section from the JPEG file in data: 0, 1 (decoding failed), 2 (no
// memory) or the system's error code when the section cannot be made. Nothing
// is left allocated on failure.
int DecodeJpeg(const uint8_t* data, size_t size, int flags, HPALETTE palette, HBITMAP* bitmap);

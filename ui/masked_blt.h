#pragma once
#include <windows.h>

// Copies width x height pixels at (sourceX, sourceY) of the bitmap selected in
// sourceDC to (x, y) of hdc, leaving the destination where the monochrome mask
// (same source coordinates) is 1. Without MaskBlt the source must be black
// wherever the mask is 1 (PrepareControlsBitmap).
void MaskedBlt(HDC hdc, int x, int y, int width, int height, HDC sourceDC, HBITMAP mask,
               int sourceX, int sourceY);

// Blacks out every pixel of picture that mask marks transparent.
void PrepareControlsBitmap(HBITMAP picture, HBITMAP mask);

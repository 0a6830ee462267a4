#pragma once
#include <windows.h>

// Writes what the screen shows of the window (child controls included) to
// path as a 24-bit BMP file; false when it cannot be read or written.
bool WriteWindowScreenshot(HWND hwnd, const char* path);

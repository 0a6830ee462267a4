#pragma once
#include <windows.h>

class OVDefaultButtonPainter;

// The library-wide button drawing resources.
struct OVControlsSpec {
  HFONT font;                       // captions
  int charWidth;                    // tmAveCharWidth of font
  int lineHeight;                   // tmHeight + tmExternalLeading of font
  COLORREF textColor;               // captions
  HBITMAP controlsBitmap;           // the controls picture, after PrepareControlsBitmap
  HBITMAP maskBitmap;               // monochrome, same size; 1 = transparent
  OVDefaultButtonPainter* painter;  // made by OVControlsInit
};

// A setup for captions in `font` in `textColor`, its character width and line
// height measured on the desktop; the painter is left to OVControlsInit.
OVControlsSpec OVControlsSpecFor(HFONT font, COLORREF textColor, HBITMAP controlsBitmap,
                                 HBITMAP maskBitmap);

// Keeps a copy of the first six words of spec and makes the default painter.
// 0, or 2 when memory runs out. Call after OVBasicsInit and before the first
// button; a later call replaces both (no button of the earlier setup may be
// left). The bitmaps and font stay the caller's.
int OVControlsInit(const OVControlsSpec& spec);
// The setup, or null before OVControlsInit.
const OVControlsSpec* OVControls();

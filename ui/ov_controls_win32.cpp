/*
 * Measures the caption font and keeps the single controls setup in a process heap block.
 * OVControlsInit publishes the new block before making its painter and frees the old painter and
 * block only once that has worked; otherwise the old setup is put back.
 */
#include <new>

#include "ui/button_painter.h"
#include "ui/ov_controls.h"

namespace {
OVControlsSpec* gControls = nullptr;
}

OVControlsSpec OVControlsSpecFor(HFONT font, COLORREF textColor, HBITMAP controlsBitmap,
                                 HBITMAP maskBitmap) {
  HWND desktop = GetDesktopWindow();
  HDC dc = GetDC(desktop);
  HGDIOBJ previous = SelectObject(dc, font);
  // Zeroed, so that a failed measurement gives sizes of 0 rather than stray values.
  TEXTMETRICA metrics = {};
  GetTextMetricsA(dc, &metrics);
  SelectObject(dc, previous);
  ReleaseDC(desktop, dc);
  return {font,      metrics.tmAveCharWidth, metrics.tmHeight + metrics.tmExternalLeading,
          textColor, controlsBitmap,         maskBitmap,
          nullptr};
}

int OVControlsInit(const OVControlsSpec& spec) {
  auto* block =
      static_cast<OVControlsSpec*>(HeapAlloc(GetProcessHeap(), 0, sizeof(OVControlsSpec)));
  if (!block) return 2;
  *block = spec;
  // A painter passed in by the caller is not taken over, because a later setup deletes the one
  // stored here.
  block->painter = nullptr;
  OVControlsSpec* previous = gControls;
  gControls = block;  // the painter reads its text colour from here
  block->painter = new (std::nothrow) OVDefaultButtonPainter;
  if (!block->painter) {
    gControls = previous;
    HeapFree(GetProcessHeap(), 0, block);
    return 2;
  }
  if (previous) {
    delete previous->painter;
    HeapFree(GetProcessHeap(), 0, previous);
  }
  return 0;
}

const OVControlsSpec* OVControls() { return gControls; }

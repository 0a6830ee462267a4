/*
 * Draws a horizontal bar filled in proportion to a fraction, optionally with a centred percentage,
 * and frames it in black. SetBarColor replaces the cached brush that Paint fills with, so a colour
 * change must go through it to show in the fill.
 */
#include <cstdio>

#include "ui/ov_status_bar.h"
#include "ui/ov_window.h"

OVStatusBar::OVStatusBar(OVWindow* window, const RECT& rect, int id) : OVArea(window, rect, id) {
  SetBarColor(barColor);
}

OVStatusBar::~OVStatusBar() {
  if (barBrush) DeleteObject(barBrush);
}

void OVStatusBar::SetBarColor(COLORREF colour) {
  if (barBrush) DeleteObject(barBrush);
  barColor = colour;
  LOGBRUSH brush = {BS_SOLID, colour, 0};
  barBrush = CreateBrushIndirect(&brush);
}

void OVStatusBar::Paint(HDC hdc, int eraseFirst, const RECT& clip) {
  if (eraseFirst) window->PaintBackground(hdc, rect);
  // The width is cut to whole pixels: 101 pixels at a fraction of 0.5 fill 50.
  const int filled = static_cast<int>(static_cast<float>(rect.right - rect.left) * fraction);
  const RECT done = {rect.left, rect.top, rect.left + filled, rect.bottom};
  FillRect(hdc, &done, barBrush);
  if (showPercent) {
    char text[16];
    const int length = wsprintfA(text, "%d%%", static_cast<int>(fraction * 100.0));
    // Selected before measuring, so that the centring uses the font the text is drawn in.
    if (font) SelectObject(hdc, font);
    RECT measure = {0, 0, 0, 0};
    const int th = DrawTextA(hdc, text, length, &measure, DT_CALCRECT);
    const int tw = measure.right - measure.left;
    const int x = rect.left + ((rect.right - rect.left) - tw) / 2;
    const int y = rect.top + ((rect.bottom - rect.top) - th) / 2;
    const int mode = SetBkMode(hdc, TRANSPARENT);
    const COLORREF previous = SetTextColor(hdc, textColor);
    // The same text is drawn twice at one position, here clipped to the filled part and below to
    // the rest, so a digit across the edge changes colour there.
    ExtTextOutA(hdc, x, y, ETO_CLIPPED, &done, text, length, nullptr);
    SetTextColor(hdc, barColor);
    const RECT rest = {rect.left + filled, rect.top, rect.right, rect.bottom};
    ExtTextOutA(hdc, x, y, ETO_CLIPPED, &rest, text, length, nullptr);
    SetTextColor(hdc, previous);
    SetBkMode(hdc, mode);
  }
  FrameRect(hdc, &rect, static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH)));
}

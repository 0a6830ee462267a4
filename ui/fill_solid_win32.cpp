/*
 * Fills through the text background, so no brush is created or selected.
 */
#include "ui/fill_solid.h"

void FillSolid(HDC hdc, const RECT& rect, COLORREF colour) {
  const COLORREF previous = SetBkColor(hdc, colour);
  ExtTextOutA(hdc, 0, 0, ETO_OPAQUE, &rect, "", 0, nullptr);
  SetBkColor(hdc, previous);
}

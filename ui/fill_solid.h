#pragma once
#include <windows.h>

// The toolkit's fill: an opaque empty text over rect in colour; the DC's
// background colour is left as it was.
void FillSolid(HDC hdc, const RECT& rect, COLORREF colour);

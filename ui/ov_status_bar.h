#pragma once
#include "ui/ov_area.h"

// A progress bar: the filled part in barColor, the whole framed in black and
// a centred percentage in textColor over the filled part and barColor over the
// rest. After changing fraction, callers call Redraw.
class OVStatusBar : public OVArea {
 public:
  OVStatusBar(OVWindow* window, const RECT& rect, int id);
  ~OVStatusBar() override;

  void Paint(HDC hdc, int eraseFirst, const RECT& clip) override;
  void SetBarColor(COLORREF colour);

  HBRUSH barBrush = nullptr;
  int showPercent = 1;
  float fraction = 0.0f;  // 0.0 to 1.0
  HFONT font = nullptr;
  COLORREF textColor = RGB(0, 0, 0);
  COLORREF barColor = RGB(0, 0, 255);
};

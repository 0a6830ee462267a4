/*
 * Paints part of a bitmap centred in the area by selecting the bitmap into the window's work DC
 * and copying from there, through the mask when one is set.
 */
#include "ui/class_registration.h"
#include "ui/masked_blt.h"
#include "ui/ov_bmp_area.h"
#include "ui/ov_window.h"

namespace {
const OVUiClassRegistration kRegistration(&OVBmpArea::kClass);
}

const OVAreaClass<OVBmpArea> OVBmpArea::kClass{0x000009};

OVBmpArea::OVBmpArea(OVWindow* window, const RECT& rect, int id)
    : OVArea(window, rect, id, &kClass) {}

void OVBmpArea::Paint(HDC hdc, int eraseFirst, const RECT& clip) {
  if (!bitmap) return;
  const int sourceWidth = source.right - source.left;
  const int sourceHeight = source.bottom - source.top;
  // An area 100 wide at left 10 with a source 140 wide gives x = 10 + (100 - 140) / 2 = -10, so 20
  // pixels stick out on both sides for the clip to cut.
  const int x = rect.left + ((rect.right - rect.left) - sourceWidth) / 2;
  const int y = rect.top + ((rect.bottom - rect.top) - sourceHeight) / 2;
  HDC work = window->WorkDC();
  HGDIOBJ previous = SelectObject(work, bitmap);
  if (mask) {
    MaskedBlt(hdc, x, y, sourceWidth, sourceHeight, work, mask, source.left, source.top);
  } else {
    BitBlt(hdc, x, y, sourceWidth, sourceHeight, work, source.left, source.top, SRCCOPY);
  }
  // A bitmap can be selected into only one DC at a time, so it must not stay in the work DC.
  SelectObject(work, previous);
}

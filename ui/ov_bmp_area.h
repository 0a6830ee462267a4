#pragma once
#include "ui/ov_area.h"

// Shows the source part of a bitmap centred in the area (a larger source is
// cut evenly on both sides), through mask when one is set. Pictures are
// background for the transparent areas over them. Neither bitmap is owned.
class OVBmpArea : public OVArea {
 public:
  OVBmpArea(OVWindow* window, const RECT& rect, int id);

  int IsBackground() override { return 1; }
  void Paint(HDC hdc, int eraseFirst, const RECT& clip) override;

  HBITMAP bitmap = nullptr;
  HBITMAP mask = nullptr;  // monochrome, 1 = transparent; null for an opaque picture
  RECT source = {0, 0, 0, 0};

  static const OVAreaClass<OVBmpArea> kClass;
};

#pragma once
#include "core/object/ov_string.h"
#include "ui/ov_area.h"
#include "ui/ov_field.h"

// Label style bits.
inline constexpr uint32_t kOVLabelCentred = 1;  // wins over right
inline constexpr uint32_t kOVLabelRight = 2;
inline constexpr uint32_t kOVLabelTransparent = 4;
inline constexpr uint32_t kOVLabelBackground = 0x20;  // transparent areas repaint it beneath them

// A text drawn with word wrap in its rectangle. Callers set textColor,
// backColor, font and style directly, the text through SetText.
class OVLabelField : public OVArea, public IOVField {
 public:
  OVLabelField(OVWindow* window, const RECT& rect, int id);

  int IsBackground() override { return (style & kOVLabelBackground) ? 1 : 0; }
  void Paint(HDC hdc, int eraseFirst, const RECT& clip) override;
  OVString GetText() override { return text; }
  // Copies the text and redraws the label.
  void SetText(const IOVConstString* newText) override;

  OVString text;
  COLORREF textColor = RGB(0, 0, 0);
  COLORREF backColor = RGB(255, 255, 255);  // only when opaque
  HFONT font = nullptr;                     // null keeps the DC's font
  uint32_t style = kOVLabelTransparent;

  static const OVAreaClass<OVLabelField> kClass;
};

/*
 * Draws a label's text wrapped in its rectangle, using the colours, font and style its callers
 * set. SetText redraws at once, while changes to the other fields show at the next paint.
 */
#include "ui/class_registration.h"
#include "ui/ov_label_field.h"
#include "ui/ov_window.h"

namespace {
const OVUiClassRegistration kRegistration(&OVLabelField::kClass);
}

const OVAreaClass<OVLabelField> OVLabelField::kClass{0x00000A};

OVLabelField::OVLabelField(OVWindow* window, const RECT& rect, int id)
    : OVArea(window, rect, id, &kClass) {}

void OVLabelField::SetText(const IOVConstString* newText) {
  text.Assign(newText);
  Redraw();
}

void OVLabelField::Paint(HDC hdc, int eraseFirst, const RECT& clip) {
  const bool transparent = (style & kOVLabelTransparent) != 0;
  // Transparent text fills nothing behind it, so the old text would remain under the new one
  // without this.
  if (eraseFirst && transparent) window->PaintBackground(hdc, rect);
  SetTextColor(hdc, textColor);
  SetBkColor(hdc, backColor);
  HGDIOBJ previous = font ? SelectObject(hdc, font) : nullptr;
  SetBkMode(hdc, transparent ? TRANSPARENT : OPAQUE);
  // DT_NOPREFIX draws an ampersand as it stands instead of underlining the next letter.
  UINT format = DT_WORDBREAK | DT_NOPREFIX;
  if (style & kOVLabelCentred) {
    format |= DT_CENTER;
  } else if (style & kOVLabelRight) {
    format |= DT_RIGHT;
  }
  RECT box = rect;
  DrawTextA(hdc, text.GetCString(), text.GetLength(), &box, format);
  if (font) SelectObject(hdc, previous);
}

/*
 * Paints buttons by copying 24-pixel-high cells out of the controls picture and writing the
 * caption over them. Draw chooses by kind: 5 and 6 are a state glyph with a caption beside it, the
 * other kinds from 1 to 11 are a lone glyph, and any other kind is a push button stretched to the
 * rectangle. The cells go through DrawCell and the captions through DrawCaption, both of which
 * draw nothing while there is no controls setup.
 */
#include <algorithm>

#include "ui/button_painter.h"
#include "ui/class_registration.h"
#include "ui/masked_blt.h"
#include "ui/ov_controls.h"
#include "ui/ov_library.h"

namespace {

const OVUiClassRegistration kRegistration(&OVDefaultButtonPainter::kClass);

// Layout of the controls picture. Row 0 has the push button as cap, tile and cap (12 + 56 + 12 =
// 80), then its pressed form from x = 80. Row 24 has four state glyphs for kinds 5 and 6, then
// kind 11 at 96 and kind 10 at 144. Row 48 has kinds 1 to 4, 48 apart. The pressed form of a lone
// glyph is 24 to the right.
constexpr int kCellHeight = 24;
constexpr int kGlyph = 24;
constexpr int kCapWidth = 12;
constexpr int kTileWidth = 56;
constexpr int kPressedColumn = 80;

// Top-left of the glyph cell of a glyph kind (1 to 4, 7 to 11), unpressed.
POINT GlyphCell(int kind) {
  // Kinds 7, 8 and 9 reuse the cells of 4, 1 and 2: kind 9 becomes 2 and gives (48, 48).
  switch (kind) {
    case 7:
      kind = 4;
      break;
    case 8:
      kind = 1;
      break;
    case 9:
      kind = 2;
      break;
    case 10:
      return {144, 24};
    case 11:
      return {96, 24};
    default:
      break;
  }
  return {(kind - 1) * 48, 48};
}

}  // namespace

const OVObjectClass<OVDefaultButtonPainter> OVDefaultButtonPainter::kClass{0x000021, nullptr};

// The colour is copied once and is 0, black, without a setup; a later change of the setup does not
// reach this painter.
OVDefaultButtonPainter::OVDefaultButtonPainter()
    : OVObject(&kClass), textColor(OVControls() ? OVControls()->textColor : 0) {}

void OVDefaultButtonPainter::DrawCell(HDC hdc, int x, int y, int width, int sourceX, int sourceY) {
  const OVControlsSpec* spec = OVControls();
  HDC shared = OVSharedDC();
  if (!spec || !shared) return;
  HGDIOBJ previous = SelectObject(shared, spec->controlsBitmap);
  MaskedBlt(hdc, x, y, width, kCellHeight, shared, spec->maskBitmap, sourceX, sourceY);
  // A bitmap can be selected into one DC at a time, so the shared DC must let go of the picture
  // before other code uses it.
  SelectObject(shared, previous);
}

void OVDefaultButtonPainter::DrawCaption(HDC hdc, RECT box, const IOVConstString* caption,
                                         UINT format) {
  const OVControlsSpec* spec = OVControls();
  if (!caption || !spec) return;
  HGDIOBJ previous = SelectObject(hdc, spec->font);
  SetTextColor(hdc, textColor);
  SetBkMode(hdc, TRANSPARENT);
  DrawTextA(hdc, caption->GetData(), caption->GetLength(), &box, format);
  // The font is put back, but the text colour and transparent background mode stay set on hdc.
  SelectObject(hdc, previous);
}

void OVDefaultButtonPainter::DrawPush(HDC hdc, const RECT& rect, const IOVConstString* caption,
                                      int drawState) {
  const OVControlsSpec* spec = OVControls();
  const bool down = (drawState & (kOVDrawPressed | kOVDrawChecked)) != 0;
  const int s = down ? kPressedColumn : 0;
  const int height = rect.bottom - rect.top;
  const int y = rect.top + (height - kCellHeight) / 2;
  DrawCell(hdc, rect.left, y, kCapWidth, s, 0);
  const int span = (rect.right - rect.left) - 2 * kCapWidth;
  int x = rect.left + kCapWidth;
  // Fills the space between the caps, cutting the last tile to what is left. A button 96 wide has
  // a span of 72, drawn as tiles of 56 and 16. At 24 or narrower the loop is skipped and the two
  // caps meet.
  for (int left = span; left > 0;) {
    const int tile = std::min(left, kTileWidth);
    DrawCell(hdc, x, y, tile, s + kCapWidth, 0);
    x += tile;
    left -= tile;
  }
  DrawCell(hdc, x, y, kCapWidth, s + kCapWidth + kTileWidth, 0);

  const int lineHeight = spec ? spec->lineHeight : 0;
  const int t = rect.top + (height - lineHeight) / 2;
  RECT box = {rect.left, t, rect.right, t + lineHeight};
  // Moving just the left edge by 2 shifts the centred caption by 1 pixel, so it goes one right and
  // one down with the pressed picture.
  if (down) {
    box.left += 2;
    box.top += 1;
  }
  DrawCaption(hdc, box, caption, DT_CENTER | DT_NOPREFIX);
}

void OVDefaultButtonPainter::Draw(HDC hdc, const RECT& rect, const IOVConstString* caption,
                                  int kind, int drawState) {
  if (kind == 5 || kind == 6) {
    // The two state bits pick the column: 0 plain, 24 pressed, 48 checked, 72 both. Kinds 5 and 6
    // share these cells.
    DrawCell(hdc, rect.left, rect.top, kGlyph, (drawState & 3) * kGlyph, 24);
    const OVControlsSpec* spec = OVControls();
    const int charWidth = spec ? spec->charWidth : 0;
    const int lineHeight = spec ? spec->lineHeight : 0;
    // The top is set so that the first caption line is centred on the glyph; further lines wrap
    // below it.
    RECT box = {rect.left + 2 * charWidth + kGlyph, rect.top + (kGlyph - lineHeight) / 2,
                rect.right, rect.bottom};
    DrawCaption(hdc, box, caption, DT_WORDBREAK | DT_NOPREFIX);
    return;
  }
  // Kinds 5 and 6 have returned above, so GlyphCell does not get them. The checked state does not
  // change these glyphs.
  if (kind >= 1 && kind <= 11) {
    POINT cell = GlyphCell(kind);
    if (drawState & kOVDrawPressed) cell.x += kGlyph;
    DrawCell(hdc, rect.left, rect.top, kGlyph, cell.x, cell.y);
    return;
  }
  DrawPush(hdc, rect, caption, drawState);
}

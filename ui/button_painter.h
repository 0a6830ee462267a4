#pragma once
#include <windows.h>

#include "core/object/ov_object.h"
#include "core/object/ov_string.h"

// Draw states.
inline constexpr int kOVDrawPressed = 1;
inline constexpr int kOVDrawChecked = 2;

// Draws a button of a kind in a state.
class IOVButtonPainter {
 public:
  virtual void Draw(HDC hdc, const RECT& rect, const IOVConstString* caption, int kind,
                    int drawState) = 0;
  // Kept in its slot for painters of other programs; has no effect here.
  virtual void Notify(int value) {}

 protected:
  ~IOVButtonPainter() = default;
};

// Draws every kind from the controls picture through its mask, with captions
// in the font of the controls setup (ui/ov_controls.h).
class OVDefaultButtonPainter : public OVObject, public IOVButtonPainter {
 public:
  // textColor comes from the controls setup as it is now.
  OVDefaultButtonPainter();

  void Draw(HDC hdc, const RECT& rect, const IOVConstString* caption, int kind,
            int drawState) override;

  COLORREF textColor;

  static const OVObjectClass<OVDefaultButtonPainter> kClass;

 private:
  void DrawCell(HDC hdc, int x, int y, int width, int sourceX, int sourceY);
  void DrawPush(HDC hdc, const RECT& rect, const IOVConstString* caption, int drawState);
  void DrawCaption(HDC hdc, RECT box, const IOVConstString* caption, UINT format);
};

#pragma once
#include "core/object/ov_string.h"
#include "ui/button_painter.h"
#include "ui/ov_area.h"

// Button state bits (OVButton::state, not the area's).
inline constexpr uint32_t kOVButtonPressed = 1;   // held with the pointer inside
inline constexpr uint32_t kOVButtonTracking = 2;  // owns the pointer capture
inline constexpr uint32_t kOVButtonChecked = 4;

// The toolkit's push button and its relatives, by kind:
//   0 and above 11: push button, fires on release inside, centred caption;
//   1 to 4: arrows, fire on press and every 12 ticks while held inside;
//   5: check box (toggles), 6: radio button (sets), both fire on release;
//   7: fires on press only; 8 to 11: glyph buttons that fire on release.
// It draws nothing itself: the painter does.
class OVButton : public OVArea {
 public:
  // painter null: the default painter of the controls setup.
  OVButton(OVWindow* window, const RECT& rect, int id, IOVButtonPainter* painter = nullptr);

  void SetCaption(const IOVConstString* text);
  bool IsChecked() const { return (state & kOVButtonChecked) != 0; }

  void OnTick() override;
  void Paint(HDC hdc, int eraseFirst, const RECT& clip) override;
  int OnDoubleClick(int x, int y, WPARAM keys) override;
  int OnButtonDown(int x, int y, WPARAM keys) override;
  int OnButtonUp(int x, int y, WPARAM keys) override;
  int OnMouseMove(int x, int y, WPARAM keys) override;

  IOVButtonPainter* painter;
  OVString caption;
  int kind = 0;
  int repeatCount = 0;
  int enabled = 1;
  // Hides the area's state: pressed, tracking and checked bits.
  uint32_t state = 0;

  static const OVAreaClass<OVButton> kClass;
};

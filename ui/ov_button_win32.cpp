/*
 * Turns pointer messages and ticks into button state, redraws and command events. A press sets the
 * pressed and tracking bits and takes the window's capture; moves then switch only the pressed
 * bit, and the release clears both and gives the capture back. The event comes with the press or
 * with a release inside, depending on the kind. Drawing is left to the painter, which gets the
 * state translated into its own bits.
 */
#include "ui/class_registration.h"
#include "ui/ov_button.h"
#include "ui/ov_controls.h"
#include "ui/ov_window.h"

namespace {

const OVUiClassRegistration kRegistration(&OVButton::kClass);

constexpr int kRepeatTicks = 10;  // a repeat after 12 ticks: counts 0..10, then fire

bool Repeats(int kind) { return kind >= 1 && kind <= 4; }
bool FiresOnPress(int kind) { return Repeats(kind) || kind == 7; }

// Null before the controls setup exists; a button made then paints only the background beneath it.
IOVButtonPainter* DefaultPainter() {
  const OVControlsSpec* spec = OVControls();
  return spec ? spec->painter : nullptr;
}

}  // namespace

const OVAreaClass<OVButton> OVButton::kClass{0x000020};

OVButton::OVButton(OVWindow* window, const RECT& rect, int id, IOVButtonPainter* painter)
    : OVArea(window, rect, id, &kClass), painter(painter ? painter : DefaultPainter()) {}

void OVButton::SetCaption(const IOVConstString* text) {
  caption.Assign(text);
  Redraw();
}

void OVButton::Paint(HDC hdc, int eraseFirst, const RECT& clip) {
  if (eraseFirst) window->PaintBackground(hdc, rect);
  if (!painter) return;
  const int drawState = ((state & kOVButtonChecked) ? kOVDrawChecked : 0) |
                        ((state & kOVButtonPressed) ? kOVDrawPressed : 0);
  painter->Draw(hdc, rect, &caption, kind, drawState);
}

int OVButton::OnButtonDown(int x, int y, WPARAM keys) {
  if (!enabled) return 0;
  state |= kOVButtonPressed | kOVButtonTracking;
  window->SetCaptureArea(this);
  Redraw();
  if (FiresOnPress(kind)) {
    repeatCount = 0;
    RaiseEvent(kOVEventCommand);
  }
  return 1;
}

// Windows sends a double click in place of the second press, so without this quick clicking would
// lose presses.
int OVButton::OnDoubleClick(int x, int y, WPARAM keys) { return OnButtonDown(x, y, keys); }

int OVButton::OnMouseMove(int x, int y, WPARAM keys) {
  if (!(state & kOVButtonTracking)) return 0;
  const POINT point = {x, y};
  // Holds either the pressed bit or 0, so it can be compared with the state and merged into it
  // directly; a redraw happens only when the pointer crosses the edge.
  const uint32_t inside = PtInRect(&rect, point) ? kOVButtonPressed : 0;
  if ((state & kOVButtonPressed) != inside) {
    state = (state & ~kOVButtonPressed) | inside;
    Redraw();
  }
  return 1;
}

int OVButton::OnButtonUp(int x, int y, WPARAM keys) {
  if (!(state & kOVButtonTracking)) return 0;
  state &= ~(kOVButtonPressed | kOVButtonTracking);
  window->ReleaseCaptureArea();
  const POINT point = {x, y};
  if (!PtInRect(&rect, point)) return 1;  // the last move already drew it released
  if (kind == 5) state ^= kOVButtonChecked;
  if (kind == 6) state |= kOVButtonChecked;
  Redraw();
  // Raised last, so that the listener finds the capture released and the check mark already
  // changed.
  if (!FiresOnPress(kind)) RaiseEvent(kOVEventCommand);
  return 1;
}

void OVButton::OnTick() {
  if (!Repeats(kind)) return;
  const uint32_t held = kOVButtonPressed | kOVButtonTracking;
  // Dragging the pointer outside pauses the count without resetting it.
  if ((state & held) != held) return;
  // From 0, eleven ticks bring the count to 11 and the twelfth fires and starts over: about 600 ms
  // at 50 ms a tick.
  if (repeatCount <= kRepeatTicks) {
    ++repeatCount;
  } else {
    repeatCount = 0;
    RaiseEvent(kOVEventCommand);
  }
}

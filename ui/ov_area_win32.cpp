#include "ui/ov_area.h"
#include "ui/ov_window.h"

OVArea::OVArea(OVWindow* window, const RECT& rect, int id, const IOVObjectClass* objectClass)
    : OVObject(objectClass),
      window(window),
      rect(rect),
      id(id),
      width(rect.right - rect.left),
      height(rect.bottom - rect.top),
      refLeft(rect.left),
      refTop(rect.top),
      refRight(rect.right),
      refBottom(rect.bottom) {
  // Right and bottom keep their distance from the client's edges, so that a
  // resize anchors the area there (the default flags) and a size message with
  // an unchanged size moves nothing.
  RECT client;
  if (window->GetHwnd() && GetClientRect(window->GetHwnd(), &client)) {
    refRight = client.right - rect.right;
    refBottom = client.bottom - rect.bottom;
  }
  window->AddArea(this);
}

void OVArea::Open() {
  state |= kOVAreaOpen;
  OnOpen();
  if (window->IsShown()) Redraw();
}

void OVArea::Redraw() {
  if (!IsOpen() || IsHidden() || !window->IsShown()) return;
  HDC dc = window->BeginDraw();
  // Narrowed as when the window paints all areas, so that nothing (a button's
  // right cap, say) spills over the area's edges. The window's clip slot is
  // taken by PaintBackground inside Paint, so this one is kept here.
  HRGN saved = CreateRectRgn(0, 0, 0, 0);
  if (saved && GetClipRgn(dc, saved) != 1) {
    DeleteObject(saved);
    saved = nullptr;
  }
  IntersectClipRect(dc, rect.left, rect.top, rect.right, rect.bottom);
  Paint(dc, 1, rect);
  SelectClipRgn(dc, saved);
  if (saved) DeleteObject(saved);
  window->EndDraw(&rect);
}

void OVArea::RepaintRect(const RECT& area) {
  if (!window->IsShown()) return;
  HDC dc = window->BeginDraw();
  window->PaintAll(dc, &area);
  window->EndDraw(&area);
}

void OVArea::Hide() {
  if (IsHidden()) return;
  state |= kOVAreaHidden;
  if (IsOpen()) RepaintRect(rect);
}

void OVArea::Unhide() {
  if (!IsHidden()) return;
  state &= ~kOVAreaHidden;
  if (IsOpen()) RepaintRect(rect);
}

int OVArea::RaiseEvent(int code) {
  if (listener) return listener->OnCommand(code, this, id);
  return window->RaiseEvent(code, this, id);
}

void OVArea::Layout(const RECT& client) {
  const uint32_t f = layoutFlags;
  const int clientWidth = client.right - client.left;
  const int clientHeight = client.bottom - client.top;
  int l = rect.left, t = rect.top, r = rect.right, b = rect.bottom;
  if (f & kOVLeftFixed) {
    l = refLeft;
  } else if (f & kOVLeftFromCentre) {
    l = clientWidth / 2 + refLeft;
  }
  if (f & kOVRightFixed) r = client.right - refRight;
  if (f & kOVTopFixed) {
    t = refTop;
  } else if (f & kOVTopFromCentre) {
    t = clientHeight / 2 + refTop;
  }
  if (f & kOVBottomFixed) b = client.bottom - refBottom;
  if (f & kOVKeepWidth) {
    if (f & kOVRightFixed) {
      l = r - width;
    } else if (f & (kOVLeftFixed | kOVLeftFromCentre)) {
      r = l + width;
    } else {
      l = (clientWidth - width) / 2;
      r = l + width;
    }
  }
  if (f & kOVKeepHeight) {
    if (f & kOVBottomFixed) {
      t = b - height;
    } else if (f & (kOVTopFixed | kOVTopFromCentre)) {
      b = t + height;
    } else {
      t = (clientHeight - height) / 2;
      b = t + height;
    }
  }
  const RECT old = rect;
  rect = {l, t, r, b};
  OnMoved();
  if (IsOpen()) {
    RECT both;
    UnionRect(&both, &old, &rect);
    RepaintRect(both);
  }
}

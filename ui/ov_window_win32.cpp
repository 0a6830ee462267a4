/*
 * Runs one system window and passes its messages on to the areas or, as events, to the listener.
 * WindowProc finds the object through the window's user data and HandleMessage sorts the messages.
 * Areas draw at once between BeginDraw and EndDraw, while WM_PAINT copies the back buffer or,
 * without one, paints the areas again. Destroying the system window clears the handle and tells
 * the areas, but the object and its areas last until the destructor, or RemoveArea for a single
 * area.
 */
#include "ui/class_registration.h"
#include "ui/fill_solid.h"
#include "ui/ov_application.h"
#include "ui/ov_area.h"
#include "ui/ov_window.h"

namespace {

constexpr char kClassName[] = "OV_Window";
constexpr UINT_PTR kTickTimer = 100;
constexpr UINT kTickMilliseconds = 50;
constexpr uint32_t kTimerRunning = 1;
constexpr int kChildControlId = 9999;

bool gClassRegistered = false;

const OVUiClassRegistration kRegistration(&OVWindow::kClass);

bool RectsIntersect(const RECT& a, const RECT& b, RECT* out) {
  return IntersectRect(out, &a, &b) != 0;
}

}  // namespace

const OVObjectClass<OVWindow> OVWindow::kClass{0x000005, nullptr};

OVWindow::OVWindow(OVApplication* application, IOVWindowListener* listener)
    : OVObject(&kClass), application_(application), listener_(listener) {}

OVWindow::~OVWindow() {
  if (workDC_) DeleteDC(workDC_);
  workDC_ = nullptr;
  // Must come before the areas are removed: WM_DESTROY arrives during this call, and OnDestroyed
  // walks the list to make the areas drop their control handles.
  if (hwnd_) DestroyWindow(hwnd_);
  DeleteBackBuffer();
  if (application_) application_->RemoveWindow(this);
  areas_.RemoveAll();
}

OVArea* OVWindow::AreaAt(int32_t index) const { return static_cast<OVArea*>(areas_.Get(index)); }

void OVWindow::AddArea(OVArea* area) { areas_.Add(area, nullptr); }

int OVWindow::Create(HINSTANCE instance, HWND parent, const RECT& rect, HPALETTE palette,
                     int flags) {
  if (application_) instance = application_->GetInstance();
  palette_ = palette;
  wantsTick_ = (flags & kOVWindowTick) ? 1 : 0;
  keepsNoFocus_ = (flags & kOVWindowNoFocus) ? 1 : 0;
  pointerEvents_ = (flags & kOVWindowPointerEvents) ? 1 : 0;

  if (!gClassRegistered) {
    WNDCLASSA wc = {};
    wc.style = CS_HREDRAW | CS_VREDRAW | CS_DBLCLKS;
    wc.lpfnWndProc = WindowProc;
    wc.hInstance = instance;
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    wc.lpszClassName = kClassName;
    if (!RegisterClassA(&wc)) return 1;
    // Set only on success, so a failed registration is tried again by the next Create. Later
    // windows share the class.
    gClassRegistered = true;
  }

  const bool popupOfParent = (flags & kOVWindowPopupOfParent) != 0;
  const bool popup = !parent || popupOfParent;
  // Clipping the children keeps the window's own painting (a repainted label,
  // the back buffer) off the controls inside it, such as an edit field.
  const DWORD style =
      (popup ? (WS_POPUP | WS_CLIPSIBLINGS) : (WS_CHILD | WS_CLIPSIBLINGS)) | WS_CLIPCHILDREN;
  const HMENU controlId = popup ? nullptr : reinterpret_cast<HMENU>(kChildControlId);
  const int width = rect.right - rect.left;
  const int height = rect.bottom - rect.top;
  POINT topLeft = {rect.left, rect.top};
  // A popup is placed in screen coordinates. With the parent's client origin at (100, 50) on the
  // screen, a rect starting at (20, 30) opens at (120, 80).
  if (parent && popupOfParent) ClientToScreen(parent, &topLeft);

  // The returned handle is only tested, because WindowProc has already stored it in hwnd_ during
  // WM_CREATE, when messages begin to need it.
  if (!CreateWindowExA(0, kClassName, "", style, topLeft.x, topLeft.y, width, height, parent,
                       controlId, instance, this)) {
    return 1;
  }
  if (flags & kOVWindowBackBuffer) {
    // On failure the system window stays in existence until Destroy or the destructor.
    if (const int result = CreateBackBuffer(width, height)) return result;
  }
  if (parent) {
    BringWindowToTop(hwnd_);
    if (popupOfParent && !keepsNoFocus_) SetFocus(hwnd_);
  }
  if (popupOfParent && application_) return application_->AddWindow(this);
  return 0;
}

int OVWindow::Show() {
  for (int32_t i = 0; i < areas_.GetCount(); ++i) AreaAt(i)->Open();
  shown_ = 1;
  // Done before the window appears, since WM_PAINT only copies the buffer and would otherwise show
  // its old content.
  if (backDC_) PaintAll(backDC_, nullptr);
  ShowWindow(hwnd_, SW_SHOW);
  UpdateWindow(hwnd_);
  for (int32_t i = 0; i < areas_.GetCount(); ++i) {
    // The first nonzero answer ends the search and becomes the result; if no area takes the focus,
    // the result is the number of areas.
    if (const int took = AreaAt(i)->TakeFocus(1)) return took;
  }
  return areas_.GetCount();
}

void OVWindow::Destroy() {
  if (hwnd_) DestroyWindow(hwnd_);
}

HDC OVWindow::BeginDraw() {
  if (backDC_) return backDC_;
  // Held in one member until EndDraw releases it, so two brackets cannot be nested.
  paintDC_ = GetDC(hwnd_);
  return paintDC_;
}

void OVWindow::EndDraw(const RECT* rect) {
  RECT r;
  if (rect) {
    r = *rect;
  } else {
    GetClientRect(hwnd_, &r);
  }
  if (backDC_) {
    HDC dc = GetDC(hwnd_);
    // Only this rectangle reaches the screen. Whatever was drawn outside it stays in the buffer
    // until a later copy covers it.
    BitBlt(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, backDC_, r.left, r.top, SRCCOPY);
    ReleaseDC(hwnd_, dc);
  } else if (paintDC_) {
    ReleaseDC(hwnd_, paintDC_);
    paintDC_ = nullptr;
  }
}

// There is one slot for the saved region, so every SaveClip needs its RestoreClip before the next
// SaveClip.
void OVWindow::SaveClip(HDC hdc) {
  savedClip_ = CreateRectRgn(0, 0, 0, 0);
  if (savedClip_ && GetClipRgn(hdc, savedClip_) != 1) {
    DeleteObject(savedClip_);
    savedClip_ = nullptr;  // the DC had no clip region
  }
}

void OVWindow::RestoreClip(HDC hdc) {
  // A null region removes the clip altogether, which restores a DC that had none.
  SelectClipRgn(hdc, savedClip_);
  if (savedClip_) DeleteObject(savedClip_);
  savedClip_ = nullptr;
}

void OVWindow::PaintAll(HDC hdc, const RECT* rect) {
  RECT r;
  if (rect) {
    r = *rect;
  } else {
    GetClientRect(hwnd_, &r);
  }
  FillSolid(hdc, r, RGB(0, 0, 0));
  for (int32_t i = 0; i < areas_.GetCount(); ++i) {
    OVArea* area = AreaAt(i);
    RECT part;
    // The part is the overlap: an area at {20, 20, 220, 44} and a rect of {0, 0, 100, 100} give
    // {20, 20, 100, 44}.
    if (area->IsHidden() || !RectsIntersect(area->rect, r, &part)) continue;
    SaveClip(hdc);
    IntersectClipRect(hdc, part.left, part.top, part.right, part.bottom);
    // The 0 tells the area not to erase first. The ground is already painted, and an area calling
    // PaintBackground from here would overwrite the saved clip region.
    area->Paint(hdc, 0, part);
    RestoreClip(hdc);
  }
}

void OVWindow::PaintBackground(HDC hdc, const RECT& rect) {
  FillSolid(hdc, rect, RGB(0, 0, 0));
  for (int32_t i = 0; i < areas_.GetCount(); ++i) {
    OVArea* area = AreaAt(i);
    if (area->IsHidden() || !area->IsBackground()) continue;
    const RECT& a = area->rect;
    // Touching on the left or top edge counts as overlap.
    if (!(a.right >= rect.left && a.left < rect.right && a.bottom >= rect.top &&
          a.top < rect.bottom)) {
      continue;
    }
    SaveClip(hdc);
    IntersectClipRect(hdc, rect.left, rect.top, rect.right, rect.bottom);
    area->Paint(hdc, 0, rect);
    RestoreClip(hdc);
  }
}

void OVWindow::RepaintRect(const RECT& rect) {
  HDC dc = BeginDraw();
  PaintAll(dc, &rect);
  EndDraw(&rect);
}

void OVWindow::RemoveArea(OVArea* area) {
  const int32_t index = areas_.IndexOf(area);
  if (index < 0) return;
  // Released first, or captureArea_ would keep pointing at a deleted area.
  if (area == captureArea_) ReleaseCaptureArea();
  // Copied because RemoveAt deletes the area, whose rectangle is still needed for the repaint.
  const RECT where = area->rect;
  areas_.RemoveAt(index);
  RepaintRect(where);
}

void OVWindow::SetCaptureArea(OVArea* area) {
  captureArea_ = area;
  // With the system capture set, moves and the button release reach this window even when the
  // pointer has left it.
  SetCapture(hwnd_);
}

void OVWindow::ReleaseCaptureArea() {
  captureArea_ = nullptr;
  ReleaseCapture();
}

int OVWindow::RaiseEvent(int code, OVArea* area, int id) {
  return listener_ ? listener_->OnCommand(code, area, id) : 0;
}

HDC OVWindow::WorkDC() {
  if (!workDC_) workDC_ = CreateCompatibleDC(nullptr);
  return workDC_;
}

OVArea* OVWindow::FindAreaByChildWindow(HWND child) {
  for (int32_t i = 0; i < areas_.GetCount(); ++i) {
    OVArea* area = AreaAt(i);
    HWND c = area->ChildWindow();
    // The null test matters when no window has the focus: an area without a control must not match
    // a null child. IsChild also accepts windows nested inside the area's control.
    if (c && (c == child || IsChild(c, child))) return area;
  }
  return nullptr;
}

void OVWindow::Tick() {
  for (int32_t i = 0; i < areas_.GetCount(); ++i) {
    OVArea* area = AreaAt(i);
    if (!area->IsHidden()) area->OnTick();
  }
}

void OVWindow::RealizeWindowPalette() {
  HDC dc = GetDC(hwnd_);
  HPALETTE previous = SelectPalette(dc, palette_, FALSE);
  // The count of remapped entries decides whether a repaint is needed. The cast turns GDI_ERROR
  // into -1, so a failure does not repaint.
  if (static_cast<int>(RealizePalette(dc)) > 0) {
    InvalidateRect(hwnd_, nullptr, FALSE);
    UpdateWindow(hwnd_);
  }
  SelectPalette(dc, previous, FALSE);
  ReleaseDC(hwnd_, dc);
}

void OVWindow::DeleteBackBuffer() {
  // The DC goes first, because a bitmap cannot be deleted while it is selected into one.
  if (backDC_) DeleteDC(backDC_);
  if (backBitmap_) DeleteObject(backBitmap_);
  backDC_ = nullptr;
  backBitmap_ = nullptr;
}

int OVWindow::CreateBackBuffer(int width, int height) {
  DeleteBackBuffer();
  HDC screen = GetDC(nullptr);
  // The format is taken from the screen, since a bitmap made compatible with a fresh memory DC
  // would be monochrome.
  HBITMAP bitmap = CreateBitmap(width, height, GetDeviceCaps(screen, PLANES),
                                GetDeviceCaps(screen, BITSPIXEL), nullptr);
  ReleaseDC(nullptr, screen);
  HDC dc = bitmap ? CreateCompatibleDC(nullptr) : nullptr;
  if (!dc) {
    if (bitmap) DeleteObject(bitmap);
    return 1;
  }
  if (palette_) {
    SelectPalette(dc, palette_, FALSE);
    RealizePalette(dc);
  }
  SelectObject(dc, bitmap);
  backBitmap_ = bitmap;
  backDC_ = dc;
  // The new bitmap's content is undefined, so it is painted before anything can copy it to the
  // screen.
  PaintAll(backDC_, nullptr);
  return 0;
}

LRESULT CALLBACK OVWindow::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Messages that come earlier, such as WM_NCCREATE, find no object and get the default handling
  // below. The same holds for those after OnDestroyed has cleared the user data.
  if (msg == WM_CREATE) {
    auto* window = static_cast<OVWindow*>(reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams);
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window));
    window->hwnd_ = hwnd;
  }
  auto* window = reinterpret_cast<OVWindow*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  if (!window) return DefWindowProcA(hwnd, msg, wParam, lParam);
  return window->HandleMessage(msg, wParam, lParam);
}

void OVWindow::OnDestroyed() {
  // The system destroys child windows after the parent's WM_DESTROY, so the handles held by the
  // areas are about to become invalid.
  for (int32_t i = 0; i < areas_.GetCount(); ++i) AreaAt(i)->OnWindowDestroyed();
  HWND hwnd = hwnd_;
  // With the handle cleared, a later Destroy or the destructor does not destroy the window twice.
  hwnd_ = nullptr;
  if (flags_ & kTimerRunning) {
    KillTimer(hwnd, kTickTimer);
    flags_ &= ~kTimerRunning;
  }
  // No message may reach a window object that is about to go.
  SetWindowLongPtrA(hwnd, GWLP_USERDATA, 0);
}

void OVWindow::OnSize(int width, int height) {
  const RECT client = {0, 0, width, height};
  // Areas are laid out first, because the rebuilt back buffer is painted at once from their new
  // positions.
  for (int32_t i = 0; i < areas_.GetCount(); ++i) AreaAt(i)->Layout(client);
  if (backDC_) CreateBackBuffer(width, height);
}

void OVWindow::OnPaint() {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd_, &ps);
  HPALETTE previous = nullptr;
  if (palette_) {
    previous = SelectPalette(dc, palette_, FALSE);
    RealizePalette(dc);
  }
  const RECT& r = ps.rcPaint;
  if (backDC_) {
    BitBlt(dc, r.left, r.top, r.right - r.left, r.bottom - r.top, backDC_, r.left, r.top, SRCCOPY);
  } else {
    PaintAll(dc, &r);
  }
  // The earlier palette must be back in the DC before EndPaint gives it up.
  if (palette_) SelectPalette(dc, previous, FALSE);
  EndPaint(hwnd_, &ps);
}

void OVWindow::OnCommandMessage(WPARAM wParam, LPARAM lParam) {
  if (lParam != 0) return;  // notifications of child controls
  const int command = LOWORD(wParam);
  // IsDialogMessage sends IDOK for Enter and IDCANCEL for Escape. Enter names the area whose
  // control has the focus; other commands pass their own number as the id.
  if (command == IDOK) {
    OVArea* area = FindAreaByChildWindow(GetFocus());
    if (area) {
      RaiseEvent(kOVEventCommand, area, area->id);
    } else {
      RaiseEvent(kOVEventCommand, nullptr, -1);
    }
  } else if (command == IDCANCEL) {
    RaiseEvent(kOVEventClose, nullptr, -1);
  } else {
    RaiseEvent(kOVEventCommand, nullptr, command);
  }
}

LRESULT OVWindow::OnPointer(UINT msg, WPARAM wParam, LPARAM lParam) {
  const int x = LOWORD(lParam);
  const int y = HIWORD(lParam);
  const POINT point = {x, y};
  // The capturing area gets moves and releases without a hit test. Nothing here ends the capture;
  // that takes a call to ReleaseCaptureArea.
  if (captureArea_ && msg == WM_MOUSEMOVE) {
    captureArea_->OnMouseMove(x, y, wParam);
    return 1;
  }
  if (captureArea_ && msg == WM_LBUTTONUP) {
    captureArea_->OnButtonUp(x, y, wParam);
    return 0;
  }
  for (int32_t i = 0; i < areas_.GetCount(); ++i) {
    OVArea* area = AreaAt(i);
    // PtInRect leaves out the right and bottom edges: an area at {20, 20, 220, 44} contains (219,
    // 43) but not (220, 43).
    if (area->IsHidden() || !PtInRect(&area->rect, point)) continue;
    int handled = 0;
    switch (msg) {
      case WM_MOUSEMOVE:
        // In this mode a move is reported to the listener in place of OnMouseMove, for the first
        // visible area under the pointer; over no area, the event below carries null and -1.
        if (pointerEvents_) {
          RaiseEvent(kOVEventPointerOver, area, area->id);
          return 0;
        }
        handled = area->OnMouseMove(x, y, wParam);
        break;
      case WM_LBUTTONDOWN:
        handled = area->OnButtonDown(x, y, wParam);
        break;
      case WM_LBUTTONUP:
        handled = area->OnButtonUp(x, y, wParam);
        break;
      default:
        handled = area->OnDoubleClick(x, y, wParam);
        break;
    }
    // An area that returns 0 lets the message go on to the next one in the list under the same
    // point.
    if (handled) return 0;
  }
  if (msg == WM_MOUSEMOVE && pointerEvents_) RaiseEvent(kOVEventPointerOver, nullptr, -1);
  return 0;
}

LRESULT OVWindow::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  HWND hwnd = hwnd_;
  switch (msg) {
    case WM_CREATE:
      if (wantsTick_ && SetTimer(hwnd, kTickTimer, kTickMilliseconds, nullptr)) {
        // Set only if the timer exists, so OnDestroyed knows whether there is one to kill.
        flags_ |= kTimerRunning;
      }
      return 0;
    case WM_DESTROY:
      OnDestroyed();
      return 0;
    case WM_SIZE:
      OnSize(LOWORD(lParam), HIWORD(lParam));
      return 0;
    case WM_SETFOCUS:
      // wParam is the window that just lost the focus, and it gets the focus back.
      if (keepsNoFocus_) SetFocus(reinterpret_cast<HWND>(wParam));
      return 0;
    case WM_PAINT:
      OnPaint();
      return 0;
    case WM_CLOSE:
      // The window does not close by itself: without the default handling, it stays until someone
      // calls Destroy.
      RaiseEvent(kOVEventClose, nullptr, -1);
      return 0;
    case WM_QUERYENDSESSION:
      return TRUE;  // the listener hears of the end itself
    case WM_ENDSESSION:
      if (wParam) RaiseEvent(kOVEventEndSession, nullptr, -1);
      return 0;
    case WM_KEYDOWN:
      // Keys come here only while this window itself has the focus; a focused edit control
      // receives its own.
      if (wParam == VK_ESCAPE) RaiseEvent(kOVEventClose, nullptr, -1);
      if (wParam == VK_RETURN) RaiseEvent(kOVEventCommand, nullptr, -1);
      return 0;
    case WM_COMMAND:
      OnCommandMessage(wParam, lParam);
      return 0;
    case WM_TIMER:
      if (flags_ & kTimerRunning) Tick();
      return 0;
    case WM_CTLCOLOREDIT:
      if (OVArea* area = FindAreaByChildWindow(reinterpret_cast<HWND>(lParam))) {
        return reinterpret_cast<LRESULT>(area->OnControlColor(reinterpret_cast<HDC>(wParam)));
      }
      break;
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
      return OnPointer(msg, wParam, lParam);
    case WM_QUERYNEWPALETTE:
      RealizeWindowPalette();
      return 0;
    case WM_PALETTECHANGED:
      // wParam names the window that changed the palette. Answering its own change would make the
      // window realize its palette over and over.
      if (palette_ && reinterpret_cast<HWND>(wParam) != hwnd) RealizeWindowPalette();
      return 0;
    default:
      if (msg >= kOVFirstPrivateMessage && msg <= kOVLastPrivateMessage && listener_) {
        return listener_->OnMessage(msg, wParam, lParam);
      }
      break;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

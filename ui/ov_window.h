#pragma once
#include <windows.h>

#include <cstdint>

#include "core/object/ov_object.h"
#include "core/object/ov_object_array.h"
#include "ui/window_listener.h"

class OVApplication;
class OVArea;

// Create flags.
inline constexpr int kOVWindowBackBuffer = 1;
inline constexpr int kOVWindowTick = 2;  // OnTick of every area each 50 ms
inline constexpr int kOVWindowPopupOfParent = 4;
inline constexpr int kOVWindowNoFocus = 8;
inline constexpr int kOVWindowPointerEvents = 0x10;

// First and last of the private messages handed to the listener's OnMessage.
inline constexpr UINT kOVFirstPrivateMessage = 2024;
inline constexpr UINT kOVLastPrivateMessage = 3023;

// One system window of the class "OV_Window" with an ordered, owning list of
// areas: creation order is paint order (later areas over earlier ones) and
// hit-test order (earlier areas first). Areas repaint themselves at once into
// the back buffer (or the window) when they change.
//
// The window procedure runs on the thread that called Create. Area changes may
// come from other threads, but the toolkit takes no lock: callers serialise
// every access to one window and its areas, and two drawings must never overlap.
class OVWindow : public OVObject {
 public:
  explicit OVWindow(OVApplication* application = nullptr, IOVWindowListener* listener = nullptr);
  OVWindow(const OVWindow&) = delete;
  OVWindow& operator=(const OVWindow&) = delete;
  ~OVWindow() override;

  // Makes the hidden system window; rect in screen coordinates, or for a
  // kOVWindowPopupOfParent window in the parent's client coordinates. 0, or 1
  // when the class or window cannot be made or the back buffer fails; the
  // application's AddWindow code is passed on.
  int Create(HINSTANCE instance, HWND parent, const RECT& rect, HPALETTE palette, int flags);
  // Opens every area, paints and shows the window, then offers the keyboard
  // focus to the areas in order.
  int Show();
  void Destroy();

  // Bracket every immediate drawing: the back buffer's DC, or the window's.
  // EndDraw copies rect (null: the whole client area) to the screen.
  HDC BeginDraw();
  void EndDraw(const RECT* rect);
  // Black, then every visible area over rect (null: the client area).
  void PaintAll(HDC hdc, const RECT* rect);
  // Black, then the visible background areas over rect: what lies beneath a
  // transparent area.
  void PaintBackground(HDC hdc, const RECT& rect);

  // Destroys the area (the list owns it) and repaints where it was.
  void RemoveArea(OVArea* area);
  void SetCaptureArea(OVArea* area);
  void ReleaseCaptureArea();
  // The listener's OnCommand result, or 0 without a listener.
  int RaiseEvent(int code, OVArea* area, int id);
  // A memory DC for selecting source bitmaps, made on first use.
  HDC WorkDC();
  OVArea* FindAreaByChildWindow(HWND child);
  void Tick();
  void RealizeWindowPalette();
  // 0, or 1 when the bitmap or its DC cannot be made (the window then has none).
  int CreateBackBuffer(int width, int height);

  HWND GetHwnd() const { return hwnd_; }
  HPALETTE GetPalette() const { return palette_; }
  HDC GetBackDC() const { return backDC_; }
  HBITMAP GetBackBitmap() const { return backBitmap_; }
  bool IsShown() const { return shown_ != 0; }
  OVArea* GetCaptureArea() const { return captureArea_; }
  IOVWindowListener* GetListener() const { return listener_; }
  void SetListener(IOVWindowListener* listener) { listener_ = listener; }
  int32_t AreaCount() const { return areas_.GetCount(); }
  OVArea* AreaAt(int32_t index) const;

  // Called by the area constructor.
  void AddArea(OVArea* area);

  static const OVObjectClass<OVWindow> kClass;

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  LRESULT HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam);
  LRESULT OnPointer(UINT msg, WPARAM wParam, LPARAM lParam);
  void OnCommandMessage(WPARAM wParam, LPARAM lParam);
  void OnPaint();
  void OnSize(int width, int height);
  void OnDestroyed();
  void DeleteBackBuffer();
  void SaveClip(HDC hdc);
  void RestoreClip(HDC hdc);
  void RepaintRect(const RECT& rect);

  OVApplication* application_;
  IOVWindowListener* listener_;
  HWND hwnd_ = nullptr;
  HPALETTE palette_ = nullptr;
  int wantsTick_ = 0;
  int shown_ = 0;
  int keepsNoFocus_ = 0;
  int pointerEvents_ = 0;
  uint32_t flags_ = 0;  // bit 0: the tick timer runs
  OVArea* captureArea_ = nullptr;
  HDC workDC_ = nullptr;
  HDC paintDC_ = nullptr;
  HRGN savedClip_ = nullptr;
  HBITMAP backBitmap_ = nullptr;
  HDC backDC_ = nullptr;
  OVObjectArray areas_{true};
};

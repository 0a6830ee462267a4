#pragma once
#include <windows.h>

#include <cstdint>

#include "core/object/ov_object.h"

class IOVWindowListener;
class OVWindow;

// Area state bits.
inline constexpr uint32_t kOVAreaOpen = 1;    // takes part in drawing
inline constexpr uint32_t kOVAreaHidden = 2;  // neither paints nor receives input

// Layout bits.
inline constexpr uint32_t kOVKeepWidth = 1;
inline constexpr uint32_t kOVKeepHeight = 2;
inline constexpr uint32_t kOVLeftFixed = 4;
inline constexpr uint32_t kOVRightFixed = 8;
inline constexpr uint32_t kOVTopFixed = 0x10;
inline constexpr uint32_t kOVBottomFixed = 0x20;
inline constexpr uint32_t kOVLeftFromCentre = 0x40;
inline constexpr uint32_t kOVTopFromCentre = 0x80;

// A drawable part of an OVWindow: not a system window. The constructor appends
// the area to the window's list, which owns it from then on: never delete an
// area yourself (OVWindow::RemoveArea does). Coordinates are client pixels;
// pointer x and y are the unsigned 16-bit halves of the message's lParam.
class OVArea : public OVObject {
 public:
  OVArea(OVWindow* window, const RECT& rect, int id, const IOVObjectClass* objectClass = nullptr);
  OVArea(const OVArea&) = delete;
  OVArea& operator=(const OVArea&) = delete;

  // Every 50 ms on windows created with the tick flag.
  virtual void OnTick() {}
  // Nonzero: transparent areas repaint this one beneath themselves.
  virtual int IsBackground() { return 0; }
  virtual HWND ChildWindow() { return nullptr; }
  // The brush for WM_CTLCOLOREDIT of the child control.
  virtual HBRUSH OnControlColor(HDC hdc) { return nullptr; }
  // With eraseFirst a transparent area first restores what lies beneath it.
  virtual void Paint(HDC hdc, int eraseFirst, const RECT& clip) {}
  // The pointer handlers return nonzero when they handled the message.
  virtual int OnDoubleClick(int x, int y, WPARAM keys) { return 0; }
  virtual int OnButtonDown(int x, int y, WPARAM keys) { return 0; }
  virtual int OnButtonUp(int x, int y, WPARAM keys) { return 0; }
  virtual int OnMouseMove(int x, int y, WPARAM keys) { return 0; }
  virtual void OnWindowDestroyed() {}
  virtual void OnOpen() {}
  // Nonzero if the area took the keyboard focus.
  virtual int TakeFocus(int flag) { return 0; }
  // After Layout changed rect.
  virtual void OnMoved() {}

  void Open();
  void Hide();
  void Unhide();
  // Paints the area at once when it is open, not hidden and its window shown.
  void Redraw();
  void Layout(const RECT& client);
  int RaiseEvent(int code);

  bool IsOpen() const { return (state & kOVAreaOpen) != 0; }
  bool IsHidden() const { return (state & kOVAreaHidden) != 0; }

  IOVWindowListener* listener = nullptr;  // null: the window's listener
  OVWindow* window;
  RECT rect;
  int id;
  int width;
  int height;
  // Layout references: left and top as coordinates, right and bottom as
  // distances from the client's right and bottom edges at construction.
  int refLeft;
  int refTop;
  int refRight;
  int refBottom;
  uint32_t layoutFlags = 0x3F;
  uint32_t state = 0;

 private:
  void RepaintRect(const RECT& area);
};

// Areas live only inside a window's list, so their class descriptors create
// nothing from a class id.
template <class T>
class OVAreaClass final : public IOVObjectClass {
 public:
  constexpr explicit OVAreaClass(uint32_t classId) : IOVObjectClass(classId, nullptr) {}
  OVObject* Create() const override { return nullptr; }
  int32_t GetInstanceSize() const override { return static_cast<int32_t>(sizeof(T)); }
};

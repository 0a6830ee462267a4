#pragma once
#include "core/object/ov_string.h"
#include "ui/ov_area.h"
#include "ui/ov_field.h"

// A system "edit" control over the area, created hidden with the field and
// shown when the area opens. Without a control (creation failed, or the window
// was destroyed) every operation does nothing and GetText is empty.
class OVTextField : public OVArea, public IOVField {
 public:
  OVTextField(OVWindow* window, const RECT& rect, int id);
  ~OVTextField() override;

  HWND ChildWindow() override { return edit; }
  HBRUSH OnControlColor(HDC hdc) override;
  void OnWindowDestroyed() override { edit = nullptr; }
  void OnOpen() override;
  // Returns 1: the window stops offering the focus at the first text field.
  int TakeFocus(int flag) override;
  void OnMoved() override;

  OVString GetText() override;
  void SetReadOnly() override;
  void ClearReadOnly() override;
  void SetText(const IOVConstString* text) override;

  void SetTextLimit(int n);
  // A multi-line control with a vertical scroll bar in place of the current one.
  void MakeMultiLine();

  COLORREF backColor = RGB(255, 255, 255);
  COLORREF textColor = RGB(0, 0, 0);
  HWND edit = nullptr;
  // Made from backColor on first use; a caller that changes backColor deletes
  // it and sets it to null.
  HBRUSH brush = nullptr;

  static const OVAreaClass<OVTextField> kClass;

 private:
  HWND CreateEdit(DWORD style);
};

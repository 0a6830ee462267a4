/*
 * Keeps a system edit control as a child of the window, in step with the area's rectangle, opening
 * and colours. The control itself holds the text, the limit and the read-only state, and most
 * methods only send it a message. The window must have its system handle before a field is
 * constructed, because the control needs a parent.
 */
#include <vector>

#include "ui/class_registration.h"
#include "ui/ov_text_field.h"
#include "ui/ov_window.h"

namespace {
const OVUiClassRegistration kRegistration(&OVTextField::kClass);

constexpr DWORD kSingleLine = WS_CHILD | WS_TABSTOP | ES_AUTOHSCROLL;
// Without ES_AUTOHSCROLL long lines wrap, and ES_WANTRETURN lets Enter insert a line break.
constexpr DWORD kMultiLine =
    WS_CHILD | WS_VSCROLL | WS_TABSTOP | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN;
constexpr int kTabStopDialogUnits = 16;
}  // namespace

const OVAreaClass<OVTextField> OVTextField::kClass{0x00000B};

OVTextField::OVTextField(OVWindow* window, const RECT& rect, int id)
    : OVArea(window, rect, id, &kClass) {
  edit = CreateEdit(kSingleLine);
}

OVTextField::~OVTextField() {
  if (brush) DeleteObject(brush);
  if (edit) DestroyWindow(edit);
}

HWND OVTextField::CreateEdit(DWORD style) {
  HWND parent = window->GetHwnd();
  if (!parent) return nullptr;
  auto instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(parent, GWLP_HINSTANCE));
  // For a child window the menu argument is the control's id, and the field's address serves as
  // one.
  return CreateWindowExA(0, "edit", "", style, rect.left, rect.top, rect.right - rect.left,
                         rect.bottom - rect.top, parent, reinterpret_cast<HMENU>(this), instance,
                         nullptr);
}

void OVTextField::OnOpen() {
  if (edit) ShowWindow(edit, SW_SHOWNORMAL);
}

int OVTextField::TakeFocus(int flag) {
  if (flag && edit) SetFocus(edit);
  return 1;
}

void OVTextField::OnMoved() {
  if (edit)
    MoveWindow(edit, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, TRUE);
}

HBRUSH OVTextField::OnControlColor(HDC hdc) {
  if (!brush) brush = CreateSolidBrush(backColor);
  SetTextColor(hdc, textColor);
  SetBkColor(hdc, backColor);
  return brush;
}

void OVTextField::SetReadOnly() {
  if (edit) SendMessageA(edit, EM_SETREADONLY, 1, 0);
}

void OVTextField::ClearReadOnly() {
  if (edit) SendMessageA(edit, EM_SETREADONLY, 0, 0);
}

void OVTextField::SetText(const IOVConstString* text) {
  if (edit) SetWindowTextA(edit, text->GetCString());
}

OVString OVTextField::GetText() {
  OVString text;
  if (!edit) return text;
  const int length = GetWindowTextLengthA(edit);
  // One more than the length for the terminator. The length may be an overestimate, so the text is
  // cut to the count really copied.
  std::vector<char> chars(static_cast<size_t>(length) + 1);
  const int copied = GetWindowTextA(edit, chars.data(), length + 1);
  text.Assign(chars.data(), copied > 0 ? copied : 0);
  return text;
}

void OVTextField::SetTextLimit(int n) {
  if (edit) SendMessageA(edit, EM_LIMITTEXT, static_cast<WPARAM>(n), 0);
}

void OVTextField::MakeMultiLine() {
  if (edit) DestroyWindow(edit);
  // OnOpen shows the control only at the moment of opening, so one made later must start visible.
  // Text, limit and read-only state do not carry over.
  edit = CreateEdit(kMultiLine | (IsOpen() ? WS_VISIBLE : 0));
  if (!edit) return;
  const int tabStop = kTabStopDialogUnits;
  // A single distance sets a tab stop at every multiple of it.
  SendMessageA(edit, EM_SETTABSTOPS, 1, reinterpret_cast<LPARAM>(&tabStop));
}

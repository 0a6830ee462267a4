// The text field's edit control, typed into as a user would.
#include <gtest/gtest.h>

#include <string>

#include "core/object/ov_const_string.h"
#include "tests/support/toolkit_fixture.h"
#include "ui/ov_text_field.h"

namespace {

using mvtest::PumpMessages;

// Posts the characters so that they pass through the message queue, then pumps it so that the
// caller can check the text at once. The cast keeps characters above 127 from being sign-extended.
void Type(HWND edit, const char* text) {
  for (const char* c = text; *c; ++c)
    PostMessageA(edit, WM_CHAR, static_cast<unsigned char>(*c), 1);
  PumpMessages();
}

std::string Text(OVTextField* field) { return field->GetText().GetCString(); }

class TextField : public mvtest::WindowTest {};

TEST_F(TextField, TypedCharactersComeBackUnlessReadOnlyOrOverTheLimit) {
  // Not deleted by the test: the area constructor adds the field to the window's list, which owns
  // it.
  auto* field = new OVTextField(window, {20, 20, 220, 44}, 1006);
  ASSERT_NE(field->edit, nullptr);
  EXPECT_FALSE(IsWindowVisible(field->edit)) << "hidden until the area opens";
  window->Show();
  EXPECT_TRUE(IsWindowVisible(field->edit));
  EXPECT_EQ(GetFocus(), field->edit) << "the first text field takes the focus";
  EXPECT_EQ(window->FindAreaByChildWindow(field->edit), field);

  Type(field->edit, "C:\\Morvane");
  EXPECT_EQ(Text(field), "C:\\Morvane");

  field->SetReadOnly();
  Type(field->edit, "xyz");
  EXPECT_EQ(Text(field), "C:\\Morvane");
  field->ClearReadOnly();

  const OVConstString text("ab");
  field->SetText(&text);
  field->SetTextLimit(4);
  // Setting the text leaves the caret at the start, so it is moved behind "ab". With a limit of 4,
  // "cd" still fits and "efg" is dropped.
  SendMessageA(field->edit, EM_SETSEL, 2, 2);
  Type(field->edit, "cdefg");
  EXPECT_EQ(Text(field), "abcd");

  // Enter in the field is the system's OK: the event names the field.
  SendMessageA(hwnd(), WM_COMMAND, IDOK, 0);
  ASSERT_EQ(listener.events.size(), 1u);
  EXPECT_EQ(listener.events[0].area, field);
  EXPECT_EQ(listener.events[0].id, 1006);

  // Only the system window goes here; the field object lives on and can still be asked.
  window->Destroy();
  EXPECT_EQ(field->edit, nullptr);
  EXPECT_EQ(Text(field), "");
}

TEST_F(TextField, ControlColoursComeFromTheField) {
  auto* field = new OVTextField(window, {20, 20, 220, 44}, 1006);
  // Both colours are set before Show, because the first painting of the control may already make
  // and keep the brush.
  field->backColor = RGB(132, 154, 154);
  field->textColor = RGB(1, 2, 3);
  window->Show();
  HDC dc = GetDC(field->edit);
  // Sent by hand as the system does before painting an edit control: the DC in wParam, the control
  // in lParam.
  const LRESULT brush = SendMessageA(hwnd(), WM_CTLCOLOREDIT, reinterpret_cast<WPARAM>(dc),
                                     reinterpret_cast<LPARAM>(field->edit));
  EXPECT_EQ(reinterpret_cast<HBRUSH>(brush), field->brush);
  EXPECT_NE(field->brush, nullptr);
  EXPECT_EQ(GetBkColor(dc), RGB(132, 154, 154));
  EXPECT_EQ(GetTextColor(dc), RGB(1, 2, 3));
  ReleaseDC(field->edit, dc);
}

TEST_F(TextField, MultiLineControlsAreVisibleOnlyOnceOpen) {
  auto* closed = new OVTextField(window, {20, 20, 220, 100}, 1);
  closed->MakeMultiLine();
  ASSERT_NE(closed->edit, nullptr);
  EXPECT_NE(GetWindowLongA(closed->edit, GWL_STYLE) & ES_MULTILINE, 0);
  EXPECT_FALSE(IsWindowVisible(closed->edit));
  window->Show();
  EXPECT_TRUE(IsWindowVisible(closed->edit));

  auto* open = new OVTextField(window, {20, 110, 220, 190}, 2);
  // The window is already shown, so no later Show opens this area and the test does it itself.
  open->Open();
  open->MakeMultiLine();
  EXPECT_TRUE(IsWindowVisible(open->edit));
  // A carriage return is what the Enter key yields as a character; the control stores it as a CR
  // LF pair.
  Type(open->edit, "one\rtwo");
  EXPECT_EQ(Text(open), "one\r\ntwo");
}

}  // namespace

// Creating windows: pop-ups, children, pop-ups placed over a parent.
#include <gtest/gtest.h>

#include "tests/support/toolkit_fixture.h"
#include "ui/ov_application.h"

namespace {

class WindowCreate : public mvtest::WindowTest {};

TEST_F(WindowCreate, StylesAndPlacesFollowTheFlags) {
  // The fixture's window: a pop-up without a parent, hidden until Show.
  EXPECT_EQ(GetWindowLongA(hwnd(), GWL_STYLE) & (WS_POPUP | WS_CHILD | WS_VISIBLE),
            static_cast<LONG>(WS_POPUP));
  char name[32] = {};
  GetClassNameA(hwnd(), name, sizeof(name));
  EXPECT_STREQ(name, "OV_Window");
  window->Show();
  EXPECT_TRUE(IsWindowVisible(hwnd()));

  // A child of it, with the control id the toolkit gives children.
  OVWindow child;
  ASSERT_EQ(child.Create(GetModuleHandleA(nullptr), hwnd(), {10, 20, 60, 50}, nullptr, 0), 0);
  EXPECT_EQ(GetWindowLongA(child.GetHwnd(), GWL_STYLE) & (WS_POPUP | WS_CHILD),
            static_cast<LONG>(WS_CHILD));
  EXPECT_EQ(GetDlgCtrlID(child.GetHwnd()), 9999);
  EXPECT_EQ(child.GetBackBitmap(), nullptr) << "no back buffer without the flag";

  // A pop-up over the parent: its rectangle is in the parent's client
  // coordinates, and it joins the application's list.
  OVApplication application(GetModuleHandleA(nullptr));
  OVWindow popup(&application, nullptr);
  ASSERT_EQ(popup.Create(nullptr, hwnd(), {30, 40, 130, 90}, nullptr,
                         kOVWindowPopupOfParent | kOVWindowBackBuffer),
            0);
  RECT r;
  GetWindowRect(popup.GetHwnd(), &r);
  EXPECT_EQ(r.left, 130);
  EXPECT_EQ(r.top, 140);
  EXPECT_EQ(r.right - r.left, 100);
  EXPECT_EQ(GetFocus(), popup.GetHwnd()) << "a pop-up over a parent takes the focus";
  EXPECT_EQ(application.WindowCount(), 1);
  popup.Destroy();
  EXPECT_EQ(popup.GetHwnd(), nullptr);
}

TEST_F(WindowCreate, WindowsThatKeepNoFocusHandItBack) {
  window->Show();
  SetFocus(hwnd());
  ASSERT_EQ(GetFocus(), hwnd());
  OVWindow tool;
  ASSERT_EQ(tool.Create(GetModuleHandleA(nullptr), hwnd(), {0, 0, 40, 40}, nullptr,
                        kOVWindowPopupOfParent | kOVWindowNoFocus),
            0);
  EXPECT_EQ(GetFocus(), hwnd()) << "not taken at creation";
  SetFocus(tool.GetHwnd());
  EXPECT_EQ(GetFocus(), hwnd()) << "handed back at once";
}

}  // namespace

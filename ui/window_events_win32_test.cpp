// Pointer and key input through real messages to a real "OV_Window".
#include <gtest/gtest.h>

#include "tests/support/toolkit_fixture.h"
#include "ui/ov_button.h"

namespace {

using mvtest::Click;
using mvtest::PostPointer;
using mvtest::PumpMessages;

// Records what reaches it and answers pointer input with a fixed result.
class ProbeArea final : public OVArea {
 public:
  ProbeArea(OVWindow* window, const RECT& rect, int id, int answer)
      : OVArea(window, rect, id), answer(answer) {}
  // The comma operator counts the call before yielding the answer, so input that the probe
  // declines with 0 is still counted.
  int OnButtonDown(int, int, WPARAM) override { return ++downs, answer; }
  int OnButtonUp(int, int, WPARAM) override { return ++ups, answer; }
  int OnMouseMove(int, int, WPARAM) override { return ++moves, answer; }
  void OnTick() override { ++ticks; }
  void OnWindowDestroyed() override { ++destroyed; }
  int answer;
  int downs = 0, ups = 0, moves = 0, ticks = 0, destroyed = 0;
};

class WindowEvents : public mvtest::WindowTest {
 protected:
  void SetUp() override {
    // The controls member is constructed with the test object, before SetUp runs, so only its
    // result is left to check here. A failed ASSERT in SetUp makes googletest skip the test body.
    WindowTest::SetUp();
    ASSERT_EQ(controls.result, 0);
  }
  // The kind is assigned after construction, so set it up through this helper before Show, as the
  // tests do. The tests never delete the returned button themselves.
  OVButton* AddButton(const RECT& r, int id, int kind = 0) {
    auto* button = new OVButton(window, r, id);
    button->kind = kind;
    return button;
  }
  // Adds one for each recorded event with this code. The list accumulates over the whole test, so
  // a test that wants a fresh count clears it first.
  int Events(int code) const {
    int n = 0;
    for (const auto& e : listener.events) n += e.code == code;
    return n;
  }
  mvtest::ControlsFixture controls;
};

TEST_F(WindowEvents, PressAndReleaseInsideFireOnce) {
  OVButton* button = AddButton({20, 30, 116, 54}, 1002);
  window->Show();
  // The point (60, 40) lies in the button's 20..116 by 30..54. Afterwards both the state bits and
  // the captured area must be gone, or later moves would still go to this button.
  Click(hwnd(), 60, 40);
  ASSERT_EQ(listener.events.size(), 1u);
  EXPECT_EQ(listener.events[0].code, kOVEventCommand);
  EXPECT_EQ(listener.events[0].area, button);
  EXPECT_EQ(listener.events[0].id, 1002);
  EXPECT_EQ(button->state, 0u);
  EXPECT_EQ(window->GetCaptureArea(), nullptr);
}

TEST_F(WindowEvents, ReleaseOutsideDoesNotFireAndCaptureFollowsThePointer) {
  OVButton* button = AddButton({20, 30, 116, 54}, 7);
  window->Show();
  PostPointer(hwnd(), WM_LBUTTONDOWN, 60, 40, MK_LBUTTON);
  // Two separate bits: tracking lasts from the press to the release, while pressed also needs the
  // pointer to be inside at the moment.
  EXPECT_EQ(button->state, kOVButtonPressed | kOVButtonTracking);
  EXPECT_EQ(GetCapture(), hwnd()) << "the system routes the pointer to the window";
  EXPECT_EQ(window->GetCaptureArea(), button);

  // Far outside the window: the pressed button still gets the move.
  const LPARAM outside = MAKELPARAM(kWidth + 150, kHeight + 90);
  // SendMessageA returns the window procedure's own result, which a posted message cannot give; 1
  // shows that the move was handled although the point is outside the window.
  EXPECT_EQ(SendMessageA(hwnd(), WM_MOUSEMOVE, MK_LBUTTON, outside), 1);
  EXPECT_EQ(button->state, kOVButtonTracking) << "drawn released while outside";
  PostPointer(hwnd(), WM_MOUSEMOVE, 30, 35, MK_LBUTTON);
  EXPECT_EQ(button->state, kOVButtonPressed | kOVButtonTracking) << "pressed again inside";
  PostPointer(hwnd(), WM_MOUSEMOVE, kWidth + 150, kHeight + 90, MK_LBUTTON);
  PostPointer(hwnd(), WM_LBUTTONUP, kWidth + 150, kHeight + 90);
  EXPECT_TRUE(listener.events.empty());
  EXPECT_EQ(button->state, 0u);
  EXPECT_NE(GetCapture(), hwnd());

  // Out and back in before the release: one event.
  PostPointer(hwnd(), WM_LBUTTONDOWN, 60, 40, MK_LBUTTON);
  // (200, 150) is outside the button and (61, 41) is inside again. Only the position at the
  // release decides, and the list was empty before this press, so the total is exactly 1.
  PostPointer(hwnd(), WM_MOUSEMOVE, 200, 150, MK_LBUTTON);
  PostPointer(hwnd(), WM_MOUSEMOVE, 61, 41, MK_LBUTTON);
  PostPointer(hwnd(), WM_LBUTTONUP, 61, 41);
  EXPECT_EQ(Events(kOVEventCommand), 1);
}

// Each row is one message that must raise exactly one event. IDOK and IDCANCEL are turned into
// events of the window itself with id -1, while another command number such as 4321 is passed on
// as the id.
TEST_F(WindowEvents, KeysAndCloseReachTheListener) {
  window->Show();
  const struct {
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
    int code;
    int id;
  } cases[] = {
      {WM_KEYDOWN, VK_RETURN, 0, kOVEventCommand, -1},
      {WM_KEYDOWN, VK_ESCAPE, 0, kOVEventClose, -1},
      {WM_SYSCOMMAND, SC_CLOSE, 0, kOVEventClose, -1},
      {WM_COMMAND, IDOK, 0, kOVEventCommand, -1},
      {WM_COMMAND, IDCANCEL, 0, kOVEventClose, -1},
      {WM_COMMAND, 4321, 0, kOVEventCommand, 4321},
      {WM_ENDSESSION, TRUE, 0, kOVEventEndSession, -1},
  };
  for (const auto& c : cases) {
    listener.events.clear();
    PostMessageA(hwnd(), c.msg, c.wParam, c.lParam);
    PumpMessages();
    // An ASSERT, because the checks below index the first event and would read past an empty list.
    ASSERT_EQ(listener.events.size(), 1u) << c.msg << " " << c.wParam;
    EXPECT_EQ(listener.events[0].code, c.code) << c.msg << " " << c.wParam;
    EXPECT_EQ(listener.events[0].area, nullptr);
    EXPECT_EQ(listener.events[0].id, c.id);
    EXPECT_TRUE(IsWindow(hwnd())) << "closing is the listener's decision";
  }
  listener.events.clear();
  SendMessageA(hwnd(), WM_KEYDOWN, 'A', 0);
  // For a WM_COMMAND from a control, lParam holds the control's handle. The same IDOK raised an
  // event in the table with lParam 0; a non-null handle alone must suppress it.
  SendMessageA(hwnd(), WM_COMMAND, IDOK, reinterpret_cast<LPARAM>(hwnd()));  // from a control
  EXPECT_TRUE(listener.events.empty());
  EXPECT_EQ(SendMessageA(hwnd(), 2027, 1, 2), 77) << "private messages go to OnMessage";
  EXPECT_EQ(listener.messages, std::vector<UINT>{2027});
}

TEST_F(WindowEvents, EarlierAreasGetThePointerFirstAndFallThroughOnZero) {
  auto* first = new ProbeArea(window, {10, 10, 100, 100}, 1, 0);
  auto* second = new ProbeArea(window, {50, 50, 150, 150}, 2, 1);
  auto* third = new ProbeArea(window, {60, 60, 160, 160}, 3, 1);
  window->Show();
  // (70, 70) lies in all three rectangles, so the order of creation decides who is asked first:
  // the first declines with 0, the second answers 1, and the search ends before the third.
  PostPointer(hwnd(), WM_LBUTTONDOWN, 70, 70);
  EXPECT_EQ(first->downs, 1);
  EXPECT_EQ(second->downs, 1) << "the first returned 0";
  EXPECT_EQ(third->downs, 0) << "the second handled it";

  first->answer = 1;
  // The second area handled the press, yet the release is offered to the first again: answering 1
  // does not by itself capture the pointer.
  PostPointer(hwnd(), WM_LBUTTONUP, 70, 70);
  EXPECT_EQ(first->ups, 1);
  EXPECT_EQ(second->ups, 0);

  first->Hide();
  PostPointer(hwnd(), WM_MOUSEMOVE, 70, 70);
  EXPECT_EQ(first->moves, 0) << "hidden areas get no input";
  EXPECT_EQ(second->moves, 1);

  // Ticks skip hidden areas; the end of the window reaches every area.
  PostMessageA(hwnd(), WM_TIMER, 100, 0);
  PumpMessages();
  EXPECT_EQ(first->ticks + second->ticks, 0) << "no tick timer without the flag";
  // Calling Tick directly reaches the visible areas even though the posted timer message did
  // nothing: the flag governs the timer, not Tick.
  window->Tick();
  EXPECT_EQ(first->ticks, 0);
  EXPECT_EQ(second->ticks, 1);
  window->Destroy();
  // The counters are read after Destroy, so the areas must outlive the window's handle. The hidden
  // first area is counted too.
  EXPECT_EQ(first->destroyed + second->destroyed + third->destroyed, 3);
  EXPECT_EQ(window->GetHwnd(), nullptr);
}

TEST_F(WindowEvents, ButtonKinds) {
  OVButton* disabled = AddButton({10, 10, 60, 34}, 1);
  disabled->enabled = 0;
  // Same rectangle as the disabled button but created later, so it sees the press only if the
  // button declines it.
  auto* under = new ProbeArea(window, {10, 10, 60, 34}, 9, 1);
  OVButton* check = AddButton({10, 50, 110, 74}, 5, 5);
  OVButton* radio = AddButton({10, 90, 110, 114}, 6, 6);
  OVButton* push = AddButton({150, 10, 246, 34}, 0, 0);
  OVButton* once = AddButton({150, 50, 174, 74}, 7, 7);
  window->Show();

  Click(hwnd(), 20, 20);
  EXPECT_TRUE(listener.events.empty());
  EXPECT_EQ(under->downs, 1) << "a disabled button lets the press through";

  Click(hwnd(), 20, 60);
  EXPECT_TRUE(check->IsChecked());
  Click(hwnd(), 20, 60);
  EXPECT_FALSE(check->IsChecked()) << "a check box toggles";
  Click(hwnd(), 20, 100);
  Click(hwnd(), 20, 100);
  EXPECT_TRUE(radio->IsChecked()) << "a radio button stays set";
  // Two clicks on the check box and two on the radio button: the second radio click raises an
  // event although the checked state does not change.
  EXPECT_EQ(Events(kOVEventCommand), 4);

  // A double click is a second press: two events.
  listener.events.clear();
  PostPointer(hwnd(), WM_LBUTTONDOWN, 160, 20, MK_LBUTTON);
  PostPointer(hwnd(), WM_LBUTTONUP, 160, 20);
  // Windows sends WM_LBUTTONDBLCLK in place of the second WM_LBUTTONDOWN, so a window that ignored
  // it would lose every second quick click.
  PostPointer(hwnd(), WM_LBUTTONDBLCLK, 160, 20, MK_LBUTTON);
  PostPointer(hwnd(), WM_LBUTTONUP, 160, 20);
  EXPECT_EQ(Events(kOVEventCommand), 2);
  EXPECT_EQ(listener.events.back().area, push);

  // Kind 7 fires on the press only, even with the release inside.
  listener.events.clear();
  PostPointer(hwnd(), WM_LBUTTONDOWN, 160, 60, MK_LBUTTON);
  EXPECT_EQ(Events(kOVEventCommand), 1);
  PostPointer(hwnd(), WM_LBUTTONUP, 160, 60);
  EXPECT_EQ(Events(kOVEventCommand), 1);
  EXPECT_EQ(listener.events.back().area, once);
}

class TickingWindow : public WindowEvents {
 protected:
  int Flags() override { return kOVWindowBackBuffer | kOVWindowTick; }
};

TEST_F(TickingWindow, ArrowsRepeatEveryTwelveTicksWhileHeldInside) {
  OVButton* arrow = AddButton({10, 10, 34, 34}, 3, 1);
  window->Show();
  // The window's own 50-ms timer repeats the event while the arrow is held.
  PostPointer(hwnd(), WM_LBUTTONDOWN, 20, 20, MK_LBUTTON);
  EXPECT_EQ(Events(kOVEventCommand), 1) << "fires on the press";
  // Twelve ticks of 50 ms take about 600 ms, so pumping goes on until the repeat arrives. The
  // limit of 500 rounds turns a missing repeat into a failure instead of an endless loop.
  for (int i = 0; i < 500 && Events(kOVEventCommand) < 2; ++i) PumpMessages();
  EXPECT_EQ(Events(kOVEventCommand), 2);
  PostPointer(hwnd(), WM_LBUTTONUP, 20, 20);

  // Counted exactly with ticks of our own.
  KillTimer(hwnd(), 100);
  PumpMessages();
  listener.events.clear();
  auto tick = [&](int n) {
    for (int i = 0; i < n; ++i) PostMessageA(hwnd(), WM_TIMER, 100, 0);
    PumpMessages();
  };
  PostPointer(hwnd(), WM_LBUTTONDOWN, 20, 20, MK_LBUTTON);
  // Eleven ticks add nothing to the event from the press, which also shows that the count starts
  // afresh with each press.
  tick(11);
  EXPECT_EQ(Events(kOVEventCommand), 1);
  tick(1);
  EXPECT_EQ(Events(kOVEventCommand), 2) << "the twelfth tick repeats";
  PostPointer(hwnd(), WM_MOUSEMOVE, 200, 150, MK_LBUTTON);
  tick(30);
  EXPECT_EQ(Events(kOVEventCommand), 2) << "no repeats while the pointer is outside";
  // The arrow fired at the press, so its release adds no event; it only clears the state.
  PostPointer(hwnd(), WM_LBUTTONUP, 200, 150);
  EXPECT_EQ(Events(kOVEventCommand), 2);
  EXPECT_EQ(arrow->state, 0u);
}

class PointerEventsWindow : public mvtest::WindowTest {
 protected:
  int Flags() override { return kOVWindowBackBuffer | kOVWindowPointerEvents; }
};

TEST_F(PointerEventsWindow, MovesRaisePointerOver) {
  auto* area = new ProbeArea(window, {10, 10, 50, 50}, 44, 1);
  window->Show();
  PostPointer(hwnd(), WM_MOUSEMOVE, 20, 20);
  // No area lies at (200, 150), so the event is raised with a null area and id -1 rather than left
  // out.
  PostPointer(hwnd(), WM_MOUSEMOVE, 200, 150);
  ASSERT_EQ(listener.events.size(), 2u);
  EXPECT_EQ(listener.events[0].code, kOVEventPointerOver);
  EXPECT_EQ(listener.events[0].area, area);
  EXPECT_EQ(listener.events[0].id, 44);
  EXPECT_EQ(listener.events[1].area, nullptr);
  EXPECT_EQ(listener.events[1].id, -1);
  // With this flag the move goes to the listener instead of the area, even though the probe would
  // have answered 1.
  EXPECT_EQ(area->moves, 0);
}

}  // namespace

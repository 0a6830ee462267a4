// Painting read back from a real window's back buffer and from the screen.
#include <gtest/gtest.h>

#include "core/object/ov_const_string.h"
#include "tests/support/toolkit_fixture.h"
#include "ui/ov_bmp_area.h"
#include "ui/ov_button.h"
#include "ui/ov_label_field.h"
#include "ui/ov_library.h"
#include "ui/ov_status_bar.h"

namespace {

using mvtest::Pixels;
using mvtest::PumpMessages;
using mvtest::SolidBitmap;

constexpr COLORREF kBlack = RGB(0, 0, 0);
constexpr COLORREF kPicture = RGB(20, 120, 110);
constexpr COLORREF kText = RGB(255, 240, 158);

// Without antialiasing a glyph pixel has exactly the text colour, which the tests count by
// equality; smoothed edges would be blends that match nothing. The caller must delete the font.
HFONT LabelFont(int height) {
  return CreateFontA(height, 0, 0, 0, 700, 0, 0, 0, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                     CLIP_DEFAULT_PRECIS, NONANTIALIASED_QUALITY, VARIABLE_PITCH | FF_SWISS,
                     "Arial");
}

class WindowPaint : public mvtest::WindowTest {
 protected:
  void TearDown() override {
    // Labels and picture areas hold these handles, so the base class tears down first and the font
    // and picture are deleted only afterwards.
    WindowTest::TearDown();
    DeleteObject(font);
    DeleteObject(picture);
  }
  // A picture area in one colour over the whole window.
  OVBmpArea* AddBackground() {
    // Source and area have the same size, so the picture is neither cut nor centred. The tests
    // call this before creating other areas, which then paint over it.
    auto* area = new OVBmpArea(window, {0, 0, kWidth, kHeight}, 1000);
    area->bitmap = picture;
    area->source = {0, 0, kWidth, kHeight};
    return area;
  }
  OVLabelField* AddLabel(const RECT& r, const char* text, uint32_t style = kOVLabelTransparent) {
    auto* label = new OVLabelField(window, r, 1001);
    label->textColor = kText;
    label->font = font;
    label->style = style;
    const OVConstString t(text);
    // SetText comes last because it redraws the label, which should already have its colour, font
    // and style.
    label->SetText(&t);
    return label;
  }
  HFONT font = LabelFont(16);
  HBITMAP picture = SolidBitmap(kWidth, kHeight, kPicture);
};

TEST_F(WindowPaint, LabelTextStaysInsideItsRectangle) {
  const RECT r = {40, 30, 140, 62};
  // Longer than the rectangle holds: the wrapped lines run past its bottom.
  AddLabel(r, "Downloading MVMain.dll and every other program file");
  window->Show();
  Pixels back(*window);
  EXPECT_GT(back.CountIn(r, kText), 40);
  EXPECT_EQ(back.CountOtherOutside(r, kBlack), 0) << "nothing drawn outside the label";

  // The screen shows what the back buffer holds.
  HDC screen = GetDC(hwnd());
  int same = 0, text = 0;
  for (int y = r.top; y < r.bottom; ++y) {
    for (int x = r.left; x < r.right; ++x) {
      // Only pixels that are text in the back buffer are compared, so the two totals agree when
      // none of them differs on the screen.
      if (back.at(x, y) != kText) continue;
      ++text;
      same += GetPixel(screen, x, y) == kText;
    }
  }
  ReleaseDC(hwnd(), screen);
  EXPECT_EQ(same, text);
}

TEST_F(WindowPaint, AlignmentBitsPlaceTheText) {
  const struct {
    // The bounds are the first text column counted from the label's left edge, kept wide because
    // glyph widths vary. In this label of 220 pixels, a text 50 wide would start at 170 on the
    // right and at 85 when centred.
    uint32_t style;
    int firstColumnMin, firstColumnMax;
  } cases[] = {
      {kOVLabelTransparent, 0, 3},                                       // left
      {kOVLabelTransparent | kOVLabelRight, 150, 200},                   // right
      {kOVLabelTransparent | kOVLabelCentred, 60, 110},                  // centred
      {kOVLabelTransparent | kOVLabelCentred | kOVLabelRight, 60, 110},  // centre wins
  };
  const RECT r = {20, 20, 240, 44};
  OVLabelField* label = AddLabel(r, "Cancel");
  window->Show();
  for (const auto& c : cases) {
    label->style = c.style;
    // Assigning the style paints nothing by itself; the redraw applies it to the buffer before it
    // is read.
    label->Redraw();
    Pixels back(*window);
    // Stays -1 when no text pixel is found, which then fails the lower bound, as that is never
    // below 0.
    int first = -1;
    for (int x = r.left; x < r.right && first < 0; ++x) {
      for (int y = r.top; y < r.bottom; ++y) {
        if (back.at(x, y) == kText) {
          first = x - r.left;
          break;
        }
      }
    }
    EXPECT_GE(first, c.firstColumnMin) << c.style;
    EXPECT_LE(first, c.firstColumnMax) << c.style;
  }
}

TEST_F(WindowPaint, TransparentLabelsKeepThePictureBeneath) {
  AddBackground();
  const RECT r = {40, 30, 200, 80};
  OVLabelField* label = AddLabel(r, "WWWW");
  AddLabel({40, 100, 200, 130}, "WWWW", 0);
  window->Show();
  Pixels first(*window);
  EXPECT_GT(first.CountIn(r, kText), 40);
  // Two pixels in from the corner the text does not reach, so the picture must still show there.
  EXPECT_EQ(first.at(r.right - 2, r.bottom - 2), kPicture);
  EXPECT_GT(first.CountIn({40, 100, 200, 130}, RGB(255, 255, 255)), 20)
      << "an opaque label fills its text cells";

  // A new text redraws over the restored picture: no trace of the old one.
  const OVConstString empty("");
  label->SetText(&empty);
  Pixels after(*window);
  // The whole label is counted, 160 by 50, so all 8000 pixels must be picture again; a single
  // leftover glyph pixel fails the test.
  EXPECT_EQ(after.CountIn(r, kPicture), (r.right - r.left) * (r.bottom - r.top));
}

TEST_F(WindowPaint, HiddenAreasAndRedrawBeforeShowDrawNothing) {
  const RECT r = {40, 30, 140, 62};
  OVLabelField* label = AddLabel(r, "Status");  // SetText redraws: not yet shown
  EXPECT_EQ(Pixels(*window).CountIn(r, kText), 0) << "Redraw before Show";
  window->Show();
  EXPECT_GT(Pixels(*window).CountIn(r, kText), 0);
  label->Hide();
  EXPECT_EQ(Pixels(*window).CountIn(r, kText), 0);
  label->Redraw();
  // A full paint called directly must skip the hidden label as well, not only the label's own
  // Redraw.
  window->PaintAll(window->GetBackDC(), nullptr);
  EXPECT_EQ(Pixels(*window).CountIn(r, kText), 0) << "hidden areas never paint";
  label->Unhide();
  EXPECT_GT(Pixels(*window).CountIn(r, kText), 0);
}

TEST_F(WindowPaint, HiddenPicturesAreNoBackground) {
  OVBmpArea* background = AddBackground();
  const RECT r = {40, 30, 140, 62};
  OVLabelField* label = AddLabel(r, "");
  window->Show();
  ASSERT_EQ(Pixels(*window).at(r.left + 1, r.top + 1), kPicture);
  background->Hide();
  label->Redraw();  // erases with what lies beneath: now nothing
  Pixels back(*window);
  // All 100 by 32 pixels, 3200 in total, must be black. The picture still existed but was hidden,
  // so the label must not take its background from it.
  EXPECT_EQ(back.CountIn(r, kBlack), (r.right - r.left) * (r.bottom - r.top));
  EXPECT_EQ(back.at(5, 5), kBlack);
}

TEST_F(WindowPaint, RemovedAreasLeaveTheirPlaceRepainted) {
  AddBackground();
  const RECT r = {40, 30, 140, 62};
  OVLabelField* label = AddLabel(r, "Gone soon", kOVLabelTransparent);
  window->Show();
  ASSERT_GT(Pixels(*window).CountIn(r, kText), 0);
  // The label pointer is not used after this call. The window repaints the freed place by itself;
  // the test asks for no redraw.
  window->RemoveArea(label);
  EXPECT_EQ(window->AreaCount(), 1);
  EXPECT_EQ(Pixels(*window).CountIn(r, kPicture), (r.right - r.left) * (r.bottom - r.top));
}

TEST_F(WindowPaint, ButtonsDrawThroughTheMask) {
  mvtest::ControlsFixture controls;
  ASSERT_EQ(controls.result, 0);
  {
    // The prepared picture is black wherever the mask is transparent.
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, controls.picture);
    EXPECT_EQ(GetPixel(dc, 1, 5), kBlack);
    EXPECT_EQ(GetPixel(dc, 30, 5), mvtest::ControlsFixture::kNormal);
    // GDI lets a bitmap be selected into only one device context at a time, so the picture is
    // taken out before anything else needs it.
    SelectObject(dc, old);
    DeleteDC(dc);
  }
  AddBackground();
  // The caps are 12 pixels wide, as the 18-pixel button below shows with 12 + 6. That leaves 160 -
  // 24 = 136 for the middle: two tiles of 56 and a part tile of 24.
  const RECT r = {40, 60, 200, 84};  // 160 wide: caps, two full tiles and 24 pixels
  auto* button = new OVButton(window, r, 1005);
  const OVConstString caption("OK");
  button->SetCaption(&caption);
  window->Show();
  const uint32_t probed = OVCapabilities();
  for (uint32_t capabilities : {probed, 0u}) {  // MaskBlt, then the two-pass fallback
    OVSetCapabilities(capabilities);
    // The capabilities take effect when the button paints, so each value needs its own redraw
    // before the pixels are read. Both drawing paths must give the same picture.
    button->Redraw();
    Pixels back(*window);
    EXPECT_EQ(back.at(r.left + 1, r.top + 2), kPicture) << "cut-out " << capabilities;
    EXPECT_EQ(back.at(r.left + 20, r.top + 2), mvtest::ControlsFixture::kNormal) << capabilities;
    EXPECT_EQ(back.at(r.right - 3, r.top + 2), mvtest::ControlsFixture::kNormal) << "right cap";
    EXPECT_EQ(back.at(r.right + 1, r.top + 2), kPicture) << "nothing past the button";
    const RECT middle = {r.left + 50, r.top, r.right - 50, r.bottom};
    EXPECT_GT(back.CountIn(middle, mvtest::ControlsFixture::kCaption), 10) << capabilities;
  }
  // Puts back the probed value so that what is painted afterwards does not stay on the fallback.
  // Failed EXPECTs do not leave the loop, so this line is still reached.
  OVSetCapabilities(probed);

  // Pressed: the other column of the picture, through the same cut-outs.
  PostMessageA(hwnd(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(100, 70));
  PumpMessages();
  // Read between the press and the release, because the pressed column is shown only while the
  // button is held.
  Pixels pressed(*window);
  EXPECT_EQ(pressed.at(r.left + 1, r.top + 2), kPicture);
  EXPECT_EQ(pressed.at(r.left + 20, r.top + 2), mvtest::ControlsFixture::kPressed);
  PostMessageA(hwnd(), WM_LBUTTONUP, 0, MAKELPARAM(100, 70));
  PumpMessages();
}

TEST_F(WindowPaint, NarrowPushButtonsDrawTheirCapsOnly) {
  mvtest::ControlsFixture controls;
  AddBackground();
  const RECT r = {40, 60, 58, 84};  // 18 wide: left cap, then the right cap cut at 6
  auto* button = new OVButton(window, r, 1);
  window->Show();
  for (int redraw = 0; redraw < 2; ++redraw) {  // painted with the window, then alone
    if (redraw) button->Redraw();
    Pixels back(*window);
    // The left cap covers x 40 to 51 and the cut right cap 52 to 57, so this samples 48 in one and
    // 57 in the other. An uncut right cap would run on to 63 and cover the picture at 58.
    EXPECT_EQ(back.at(r.left + 8, r.top + 5), mvtest::ControlsFixture::kNormal);
    EXPECT_EQ(back.at(r.right - 1, r.top + 5), mvtest::ControlsFixture::kNormal);
    EXPECT_EQ(back.at(r.right, r.top + 5), kPicture) << "clipped to the button " << redraw;
  }
}

TEST_F(WindowPaint, StatusBarFillFollowsTheFraction) {
  const RECT r = {10, 100, 240, 122};
  auto* bar = new OVStatusBar(window, r, 1003);
  const COLORREF kBar = RGB(76, 98, 96);
  bar->SetBarColor(kBar);
  // Without the percentage no text crosses the sampled row, so every column there is fill, empty
  // bar or frame.
  bar->showPercent = 0;
  window->Show();
  const int width = r.right - r.left;
  for (float fraction : {0.0f, 0.25f, 0.4f, 0.999f, 1.0f}) {
    bar->fraction = fraction;
    bar->Redraw();
    Pixels back(*window);
    int filled = 0;
    for (int x = r.left + 1; x < r.right - 1; ++x) filled += back.at(x, r.top + 10) == kBar;
    // The product is truncated: 230 * 0.25 = 57.5 gives 57, and without the framed first column 56
    // remain. At 1.0 the minimum lowers 230 to 229, leaving the 228 columns inside the frame; at 0
    // the maximum keeps -1 from being expected.
    const int expected = static_cast<int>(width * fraction);
    // The frame covers the first and last columns.
    EXPECT_EQ(filled, std::max(0, std::min(expected, width - 1) - 1)) << fraction;
    EXPECT_EQ(back.at(r.left, r.top + 10), kBlack) << "framed";
  }

  // The percentage changes colour at the edge of the fill.
  const COLORREF kWhite = RGB(255, 255, 255);
  bar->showPercent = 1;
  bar->font = font;
  bar->textColor = kWhite;
  bar->fraction = 0.5f;
  bar->Redraw();
  Pixels back(*window);
  // Half of 230 is 115, so the fill ends at x = 125. The text lies across that edge: its left part
  // is in the text colour, its right part in the bar colour.
  const int edge = r.left + width / 2;
  const RECT left = {r.left, r.top, edge, r.bottom},
             right = {edge, r.top + 1, r.right - 1, r.bottom - 1};
  EXPECT_GT(back.CountIn(left, kWhite), 5);
  EXPECT_EQ(back.CountIn(right, kWhite), 0);
  EXPECT_GT(back.CountIn(right, kBar), 5) << "the text over the unfilled part";
}

TEST_F(WindowPaint, PicturesAreCentredAndCutEvenly) {
  // Column x of the source has red x * 4.
  constexpr int kSource = 60;
  // One red value for each column lets a single pixel tell which source column was drawn there;
  // the largest, 59 * 4 = 236, still fits a byte.
  HBITMAP columns = SolidBitmap(kSource, 20, kBlack);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, columns);
  for (int x = 0; x < kSource; ++x) {
    for (int y = 0; y < 20; ++y) SetPixel(dc, x, y, RGB(x * 4, 10, 10));
  }
  SelectObject(dc, old);
  DeleteDC(dc);
  auto* narrow = new OVBmpArea(window, {10, 10, 50, 30}, 1);  // 40 wide: cut 10 each side
  auto* wide = new OVBmpArea(window, {100, 10, 200, 30}, 2);  // 100 wide: 20 black each side
  for (OVBmpArea* area : {narrow, wide}) {
    area->bitmap = columns;
    area->source = {0, 0, kSource, 20};
  }
  window->Show();
  Pixels back(*window);
  // A cut of (60 - 40) / 2 = 10 puts source column 10, with red 40, at the area's first pixel and
  // column 49 at its last.
  EXPECT_EQ(back.at(10, 15), RGB(40, 10, 10));
  EXPECT_EQ(back.at(49, 15), RGB(49 * 4, 10, 10));
  EXPECT_EQ(back.at(50, 15), kBlack);
  EXPECT_EQ(back.at(119, 15), kBlack);
  // The margin is (100 - 60) / 2 = 20, so source column 0 lands at x = 120 and column 59 at 179;
  // the pixels on either side stay black.
  EXPECT_EQ(back.at(120, 15), RGB(0, 10, 10));
  EXPECT_EQ(back.at(179, 15), RGB(59 * 4, 10, 10));
  EXPECT_EQ(back.at(180, 15), kBlack);
  DeleteObject(columns);
}

TEST_F(WindowPaint, SizeMessagesRebuildTheBackBuffer) {
  AddBackground();
  const RECT r = {200, 150, 300, 180};
  OVLabelField* label = AddLabel(r, "Anchored");
  window->Show();
  // A size message with the unchanged size moves nothing.
  SendMessageA(hwnd(), WM_SIZE, SIZE_RESTORED, MAKELPARAM(kWidth, kHeight));
  EXPECT_EQ(label->rect.left, r.left);
  EXPECT_EQ(label->rect.bottom, r.bottom);

  // The pop-up has no frame, so the outer size given here is also the client size that the back
  // buffer must take.
  SetWindowPos(hwnd(), nullptr, 0, 0, kWidth + 80, kHeight + 40, SWP_NOMOVE | SWP_NOZORDER);
  PumpMessages();
  BITMAP info = {};
  // The bitmap is fetched anew after the resize, because a handle taken earlier may belong to the
  // replaced buffer.
  ASSERT_TRUE(GetObjectA(window->GetBackBitmap(), sizeof(info), &info));
  EXPECT_EQ(info.bmWidth, kWidth + 80);
  EXPECT_EQ(info.bmHeight, kHeight + 40);
  // Right and bottom edges keep their distance; the buffer holds a full repaint.
  EXPECT_EQ(label->rect.left, r.left + 80);
  EXPECT_EQ(label->rect.top, r.top + 40);
  Pixels back(*window);
  EXPECT_GT(back.CountIn(label->rect, kText), 0);
  // The background also shifts by 80 and 40 and keeps its size, so it now starts at y = 40: row 45
  // shows the picture, while row 5 lies above it and is black.
  EXPECT_EQ(back.at(kWidth + 70, 45), kPicture) << "the background moved with the edges";
  EXPECT_EQ(back.at(kWidth + 70, 5), kBlack);
}

// Runs without the fixture and without a system window: Layout works from the client rectangle it
// is given. That is why the test calls OVBasicsInit and OVBasicsShutdown itself.
TEST(AreaLayout, FlagsPlaceTheRectangle) {
  const RECT client = {0, 0, 400, 300};
  // In the first case the right edge is 400 - 10 = 390 and the bottom 300 - 20 = 280; the kept
  // size of 100 by 30 then gives left 290 and top 250, and the left and top references are
  // ignored.
  const struct {
    uint32_t flags;
    int refLeft, refTop, refRight, refBottom;
    RECT expected;
  } cases[] = {
      {0x3F, 0, 0, 10, 20, {290, 250, 390, 280}},  // right and bottom win
      {kOVLeftFixed | kOVTopFixed | kOVKeepWidth | kOVKeepHeight, 5, 6, 0, 0, {5, 6, 105, 36}},
      {kOVKeepWidth | kOVKeepHeight, 0, 0, 0, 0, {150, 135, 250, 165}},  // centred
      {kOVLeftFromCentre | kOVTopFromCentre | kOVKeepWidth | kOVKeepHeight,
       -50,
       -15,
       0,
       0,
       {150, 135, 250, 165}},
      {kOVLeftFixed | kOVRightFixed | kOVTopFixed | kOVBottomFixed,
       10,
       10,
       10,
       10,
       {10, 10, 390, 290}},  // stretched
  };
  ASSERT_EQ(OVBasicsInit(), 1);
  OVWindow window;
  // With only the size kept, left is (400 - 100) / 2 = 150 and top (300 - 30) / 2 = 135. Measured
  // from the centre (200, 150), the offsets -50 and -15 lead to the same place.
  for (const auto& c : cases) {
    // A new area for each case, since Layout overwrites the rectangle from which the kept width
    // and height come.
    OVArea* area = new OVArea(&window, {0, 0, 100, 30}, 1);
    area->layoutFlags = c.flags;
    area->refLeft = c.refLeft;
    area->refTop = c.refTop;
    area->refRight = c.refRight;
    area->refBottom = c.refBottom;
    area->Layout(client);
    EXPECT_EQ(area->rect.left, c.expected.left) << c.flags;
    EXPECT_EQ(area->rect.top, c.expected.top) << c.flags;
    EXPECT_EQ(area->rect.right, c.expected.right) << c.flags;
    EXPECT_EQ(area->rect.bottom, c.expected.bottom) << c.flags;
  }
  OVBasicsShutdown();
}

}  // namespace

// The loader's own pictures through the toolkit, and the demo window built
// from them.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <string>

#include "tests/support/temp_dir.h"
#include "tests/support/toolkit_fixture.h"
#include "ui/demo/demo_screen.h"
#include "ui/demo/screenshot.h"
#include "ui/jpeg_image.h"
#include "ui/masked_blt.h"

namespace {

using mvtest::Pixels;

BITMAP Info(HBITMAP bitmap) {
  // Starts zeroed, so a failed GetObject shows up as a size of 0 instead of stray values.
  BITMAP info = {};
  GetObjectA(bitmap, sizeof(info), &info);
  return info;
}

// Compares channel by channel, so that smoothed or colour-converted pixels still count as the
// wanted colour.
bool Near(COLORREF a, COLORREF b, int tolerance) {
  return std::abs(GetRValue(a) - GetRValue(b)) <= tolerance &&
         std::abs(GetGValue(a) - GetGValue(b)) <= tolerance &&
         std::abs(GetBValue(a) - GetBValue(b)) <= tolerance;
}

// Runs each test between OVBasicsInit and OVBasicsShutdown. The pictures are resources of the test
// program itself, hence the module handle of the process.
class LoaderPictures : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(OVBasicsInit(), 1); }
  void TearDown() override { OVBasicsShutdown(); }
  HINSTANCE instance = GetModuleHandleA(nullptr);
};

TEST_F(LoaderPictures, ResourcesLoadAtTheirSizes) {
  // The reduced sizes are exact fractions of 360 by 420: 180 by 210 for a half and 90 by 105 for a
  // quarter. Bitmaps kept as a DIB must have 16 bits a pixel; the others follow the screen, so
  // their depth is not checked.
  const struct {
    const char* name;
    int flags;
    int width, height, bits;  // bits 0: the screen's format
  } cases[] = {
      {"STUBSCREEN", 0, 360, 420, 0},
      {"STUBSCREEN", kJpegHalf | kJpegKeepDib, 180, 210, 16},
      {"STUBSCREEN", kJpegQuarter | kJpegKeepDib, 90, 105, 16},
      {"OVControls", 0, 192, 72, 0},
  };
  for (const auto& c : cases) {
    HBITMAP bitmap = nullptr;
    ASSERT_EQ(LoadJpegResource(instance, c.name, c.flags, nullptr, &bitmap), 0) << c.name;
    const BITMAP info = Info(bitmap);
    EXPECT_EQ(info.bmWidth, c.width) << c.name << " " << c.flags;
    EXPECT_EQ(info.bmHeight, c.height) << c.name << " " << c.flags;
    if (c.bits) {
      EXPECT_EQ(info.bmBitsPixel, c.bits);
    }
    DeleteObject(bitmap);
  }
}

TEST_F(LoaderPictures, PreparedControlsAreBlackWhereTheMaskCutsOut) {
  HBITMAP controls = nullptr;
  ASSERT_EQ(LoadJpegResource(instance, "OVControls", 0, nullptr, &controls), 0);
  HBITMAP mask = LoadBitmapA(instance, "OVControlsMask");
  ASSERT_NE(mask, nullptr);
  EXPECT_EQ(Info(mask).bmBitsPixel, 1);
  PrepareControlsBitmap(controls, mask);
  HDC dc = CreateCompatibleDC(nullptr);
  Pixels picture(dc, controls);
  HDC maskDC = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(maskDC, mask);
  int transparent = 0;
  for (int y = 0; y < 72; ++y) {
    for (int x = 0; x < 192; ++x) {
      // White in the mask marks a pixel that is cut out; there the prepared picture must be
      // exactly black.
      if (GetPixel(maskDC, x, y) != RGB(255, 255, 255)) continue;
      ++transparent;
      ASSERT_EQ(picture.at(x, y), RGB(0, 0, 0)) << x << ", " << y;
    }
  }
  // Without a single cut-out pixel the loop above would pass while checking nothing.
  EXPECT_GT(transparent, 0);
  // The mask has to leave the DC before it can be deleted.
  SelectObject(maskDC, old);
  DeleteDC(maskDC);
  DeleteDC(dc);
  DeleteObject(mask);
  DeleteObject(controls);
}

class DemoWindow : public LoaderPictures {
 protected:
  // A member of the fixture, so it outlives the DemoScreen local to the test, whose window reports
  // to it.
  mvtest::RecordingListener listener;
};

TEST_F(DemoWindow, ShowsEveryAreaKind) {
  DemoScreen screen;
  ASSERT_EQ(screen.Build(instance, &listener, 100, 100), 0);
  screen.window->Show();
  Pixels back(*screen.window);
  ASSERT_EQ(back.width(), 360);
  ASSERT_EQ(back.height(), 420);

  // The picture where no other area lies.
  HDC dc = CreateCompatibleDC(nullptr);
  Pixels picture(dc, screen.picture);
  DeleteDC(dc);
  // Both points lie above y = 164, where the topmost label starts, so just the background can show
  // there.
  EXPECT_EQ(back.at(350, 20), picture.at(350, 20));
  EXPECT_EQ(back.at(5, 140), picture.at(5, 140));

  // The bar filled to 40 % inside its frame, the rest showing the picture.
  const RECT bar = screen.progress->rect;
  // 230 * 0.4 = 92 columns, counted from the left edge of the bar, frame included.
  const int filled = static_cast<int>((bar.right - bar.left) * DemoScreen::kProgress);
  int barPixels = 0;
  for (int x = bar.left + 1; x < bar.right - 1; ++x) {
    barPixels += back.at(x, bar.top + 2) == DemoScreen::kBarColour;
  }
  // The loop leaves out the frame's first column, so 91 of the 92 filled columns have the bar's
  // colour. The check below then looks 3 pixels past the end of the fill.
  EXPECT_EQ(barPixels, filled - 1);
  EXPECT_EQ(back.at(bar.left + filled + 3, bar.top + 2),
            picture.at(bar.left + filled + 3, bar.top + 2));

  // The three alignments: where the dark text starts and ends.
  auto extent = [&](const OVLabelField* label, int* first, int* last) {
    *first = INT_MAX;
    *last = -1;
    // Without any dark pixel first stays INT_MAX and last stays -1, which fails the left and right
    // checks below. The picture behind the labels has to be lighter than the tolerance of 60 for
    // the extents to be those of the text.
    for (int y = label->rect.top; y < label->rect.bottom; ++y) {
      for (int x = label->rect.left; x < label->rect.right; ++x) {
        if (!Near(back.at(x, y), RGB(0, 0, 0), 60)) continue;
        *first = std::min(*first, x);
        *last = std::max(*last, x);
      }
    }
  };
  int first, last;
  extent(screen.left, &first, &last);
  EXPECT_LE(first - screen.left->rect.left, 2);
  extent(screen.right, &first, &last);
  EXPECT_GE(last, screen.right->rect.right - 3);
  extent(screen.centred, &first, &last);
  // Compares the gap on the left with the gap on the right: text from 60 to 287 in the label from
  // 24 to 324 leaves 36 on both sides. A few pixels are allowed for rounding and the letters' own
  // side space.
  EXPECT_LE(std::abs((first - screen.centred->rect.left) - (screen.centred->rect.right - 1 - last)),
            3);

  // Captions in their colour on the buttons; the text field's control.
  for (const OVButton* button : {screen.ok, screen.cancel, screen.check, screen.radio}) {
    // Counts pixels close to the caption colour; more than 10 of them show that a caption was
    // drawn.
    int caption = 0;
    for (int y = button->rect.top; y < button->rect.bottom; ++y) {
      for (int x = button->rect.left; x < button->rect.right; ++x) {
        caption += Near(back.at(x, y), DemoScreen::kCaptionColour, 24);
      }
    }
    EXPECT_GT(caption, 10) << button->id;
  }
  EXPECT_TRUE(IsWindowVisible(screen.field->edit));
  EXPECT_STREQ(screen.field->GetText().GetCString(), "C:\\Program Files\\Morvane");

  // The screen shows the same, with the text field's control on top.
  mvtest::PumpMessages();
  mvtest::TempDir dir;
  // Setting this variable to a path keeps the picture there for viewing; otherwise it goes to the
  // temporary directory.
  const char* wanted = std::getenv("MV_DEMO_SCREENSHOT");
  const std::string path = wanted ? wanted : dir.file("demo.bmp");
  ASSERT_TRUE(WriteWindowScreenshot(screen.window->GetHwnd(), path.c_str())) << path;
  const std::string bmp = mvtest::ReadWholeFile(path);
  // Rows of 360 * 3 = 1080 bytes need no padding, so the size is 54 + 1080 * 420 = 453654.
  ASSERT_EQ(bmp.size(), 54u + 360 * 3 * 420);
  auto shot = [&](int x, int y) {  // bottom-up rows of B, G, R
    // The last row of the window comes first in the file: (0, 419) is at offset 54 and (0, 0) at
    // 54 + 419 * 1080 = 452574.
    const size_t at = 54 + (static_cast<size_t>(419 - y) * 360 + x) * 3;
    return RGB(static_cast<uint8_t>(bmp[at + 2]), static_cast<uint8_t>(bmp[at + 1]),
               static_cast<uint8_t>(bmp[at]));
  };
  EXPECT_EQ(shot(bar.left + 5, bar.top + 2), DemoScreen::kBarColour);
  // Window coordinates work for the screenshot as well, because both pictures are 360 by 420 and
  // start at the same corner.
  EXPECT_EQ(shot(350, 20), back.at(350, 20));
  const RECT& f = screen.field->rect;
  // A point just inside the corner of the field, away from its text, shows the control's
  // background.
  EXPECT_EQ(shot(f.right - 3, f.bottom - 3), screen.field->backColor) << "the control, painted";

  // (290, 305) is inside the OK button, which covers {245, 295, 341, 319}. The click must give
  // exactly one event, with that button and its id.
  mvtest::Click(screen.window->GetHwnd(), 290, 305);
  ASSERT_EQ(listener.events.size(), 1u);
  EXPECT_EQ(listener.events[0].area, screen.ok);
  EXPECT_EQ(listener.events[0].id, 1005);
}

}  // namespace

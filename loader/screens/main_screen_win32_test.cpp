// The main screen built from this test program's own resources (the loader's,
// linked in): every element with its id, rectangle, font, colour and first
// state, the window centred, the timer window, the progress bar and the edit
// field on demand, and what Destroy leaves (the palette) and takes (the rest).
#include "loader/screens/main_screen_win32.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "core/object/ov_const_string.h"
#include "loader/run/mv_loader.h"
#include "ui/ov_basics.h"
#include "ui/ov_bmp_area.h"
#include "ui/ov_button.h"
#include "ui/ov_label_field.h"
#include "ui/ov_status_bar.h"
#include "ui/ov_text_field.h"
#include "ui/ov_window.h"

namespace {

// RECT is a plain C struct with no comparison of its own. The tests call this inside EXPECT_TRUE
// because EXPECT_EQ would search for the operator from GoogleTest's own templates, where one in an
// unnamed namespace is not found.
bool operator==(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// A null label yields "(none)", so a missing element shows up as a text mismatch instead of a null
// dereference.
std::string Text(OVLabelField* label) { return label ? label->text.GetCString() : "(none)"; }

// Each test gets a fresh loader and a fully built screen, while the toolkit is started once for
// the whole suite. Tests can therefore move, retitle or destroy elements without affecting one
// another.
class MainScreenTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_EQ(OVBasicsInit(), 1); }
  static void TearDownTestSuite() { OVBasicsShutdown(); }
  void SetUp() override {
    loader.screen = &screen;
    // The null module name means this executable, whose linked-in resources supply the pictures,
    // strings and icon. A nonzero code from Build is a fatal failure in SetUp, so GoogleTest skips
    // the test body and no test works on a half-built screen.
    ASSERT_EQ(screen.Build(&loader, GetModuleHandleA(nullptr)), 0);
  }
  // The picture's pixel against the back buffer's at the same point.
  COLORREF PicturePixel(int x, int y) {
    // Reading a bitmap's pixels needs a memory DC with the bitmap selected into it. A bitmap can
    // be selected into only one DC at a time, so the old object goes back before the DC is
    // deleted, leaving the picture free for other users.
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, static_cast<HBITMAP>(screen.widgets().background));
    COLORREF c = GetPixel(dc, x, y);
    SelectObject(dc, old);
    DeleteDC(dc);
    return c;
  }
  // The back buffer is read rather than the desktop, so another window lying over this one cannot
  // change the result.
  COLORREF ShownPixel(int x, int y) { return GetPixel(screen.widgets().mainWindow->GetBackDC(), x, y); }

  MVMainScreen screen;
  MVLoader loader;
};

// Pins the state straight after Build, before any setter has run. The pixel positions and ids are
// written out here on purpose: moving an element in the screen code means changing these numbers
// too.
TEST_F(MainScreenTest, EveryElementInPlace) {
  // Rectangles are left, top, right, bottom: the message field {10, 295, 240, 379} is 230 wide and
  // 84 high. The status field has the same size but starts 24 lower, so the two overlap, and both
  // carry id 1001; code that needs one of them has to use the pointer, not the id.
  struct Label {
    OVLabelField* field;
    int id;
    RECT rect;
    void* font;
    COLORREF colour;
  } labels[] = {
      {screen.widgets().messageField, 1001, {10, 295, 240, 379}, screen.widgets().messageFont, RGB(128, 160, 160)},
      {screen.widgets().noticeField, 1008, {24, 160, 324, 276}, screen.widgets().smallFont, RGB(0, 0, 0)},
      {screen.widgets().bigField, 1009, {30, 94, 100, 174}, screen.widgets().hugeFont, RGB(30, 42, 42)},
      {screen.widgets().statusField, 1001, {10, 319, 240, 403}, screen.widgets().smallFont, RGB(255, 240, 158)},
  };
  for (const Label& l : labels) {
    ASSERT_NE(l.field, nullptr);
    EXPECT_EQ(l.field->id, l.id);
    EXPECT_TRUE(l.field->rect == l.rect) << l.id;
    EXPECT_EQ(l.field->font, static_cast<HFONT>(l.font)) << l.id;
    EXPECT_EQ(l.field->textColor, l.colour) << l.id;
    // The mask keeps the low three style bits, so the comparison ignores any higher flags but
    // fails if another of these three is set.
    EXPECT_EQ(l.field->style & 7u, kOVLabelTransparent) << "left-aligned and transparent";
  }
  char notice[1024];
  // The expected notice comes from string resource 1 of this same program, so rewording the
  // resource needs no change here. LoadStringA cuts the text to the buffer, terminator included.
  LoadStringA(GetModuleHandleA(nullptr), 1, notice, sizeof notice);
  EXPECT_EQ(Text(screen.widgets().noticeField), notice);
  EXPECT_EQ(Text(screen.widgets().messageField), "");
  EXPECT_EQ(Text(screen.widgets().statusField), "");

  for (OVButton* b : {screen.widgets().cancelButton, screen.widgets().okButton}) {
    ASSERT_NE(b, nullptr);
    // Both buttons start in the same 96 by 24 place; LayOutButtons separates them when both are
    // wanted. The parentheses around the braces keep the macro from splitting the rectangle at its
    // commas.
    EXPECT_TRUE(b->rect == RECT({245, 295, 341, 319}));
    EXPECT_TRUE(b->IsHidden()) << "buttons wait for the worker";
  }
  EXPECT_EQ(screen.widgets().cancelButton->id, 1002);
  EXPECT_STREQ(screen.widgets().cancelButton->caption.GetCString(), "Cancel");
  EXPECT_EQ(screen.widgets().okButton->id, 1005);
  EXPECT_STREQ(screen.widgets().okButton->caption.GetCString(), "OK");

  // The areas in creation order; the last is the version label with this
  // program's build number.
  OVWindow* w = screen.widgets().mainWindow;
  // Eight is the background, four labels, two buttons and the version label. The progress bar and
  // the edit field are made on demand and do not count yet. The check is fatal because the lookups
  // below index up to 7.
  ASSERT_EQ(w->AreaCount(), 8);
  EXPECT_EQ(w->AreaAt(0), screen.widgets().backgroundArea);
  EXPECT_EQ(screen.widgets().backgroundArea->id, 1000);
  EXPECT_EQ(w->AreaAt(1), screen.widgets().messageField);
  EXPECT_EQ(w->AreaAt(4), screen.widgets().statusField);
  EXPECT_EQ(w->AreaAt(6), screen.widgets().okButton);
  // MVMainWidgets has no member for the version label, so its position in the window is the only
  // way to reach it. The cast is unchecked and relies on that label being created last.
  auto* version = static_cast<OVLabelField*>(w->AreaAt(7));
  EXPECT_EQ(version->id, 1007);
  EXPECT_TRUE(version->rect == RECT({260, 90, 330, 106}));
  EXPECT_EQ(version->textColor, RGB(144, 144, 144));
  EXPECT_EQ(Text(version), "Loader " + std::to_string(MV_LOADER_BUILD) + "\n");
}

// The three sampled points lie outside every label and button. For example, (340, 140) is to the
// right of the notice, which ends at 324, and of the version label, which ends at 330.
TEST_F(MainScreenTest, WindowCentredWithThePictureAndTheFonts) {
  BITMAP picture = {};
  GetObjectA(static_cast<HBITMAP>(screen.widgets().background), sizeof picture, &picture);
  EXPECT_EQ(screen.widgets().screenWidth, picture.bmWidth);
  EXPECT_EQ(screen.widgets().screenHeight, picture.bmHeight);
  RECT r;
  GetWindowRect(screen.widgets().mainWindow->GetHwnd(), &r);
  // The halves use integer division, so an odd difference rounds down: a picture 400 wide on a
  // screen 1023 wide starts at 623 / 2 = 311. Build has to round the same way for the rectangles
  // to match exactly.
  const int left = (GetSystemMetrics(SM_CXSCREEN) - picture.bmWidth) / 2;
  const int top = (GetSystemMetrics(SM_CYSCREEN) - picture.bmHeight) / 2;
  EXPECT_TRUE(r == RECT({left, top, left + picture.bmWidth, top + picture.bmHeight}));
  EXPECT_TRUE(IsWindowVisible(screen.widgets().mainWindow->GetHwnd()));
  // Where nothing covers the picture, the window shows it.
  for (POINT p : {POINT{150, 100}, POINT{340, 140}, POINT{330, 400}})
    EXPECT_EQ(ShownPixel(p.x, p.y), PicturePixel(p.x, p.y)) << p.x << "," << p.y;

  // Positive heights ask the font mapper for a cell height, while negative ones would mean
  // character height, so the sign matters when these are changed. Weight 700 is bold and 400 is
  // normal.
  struct Font {
    void* font;
    LONG height, weight;
  } fonts[] = {{screen.widgets().messageFont, 16, 700},
               {screen.widgets().smallFont, 12, 700},
               {screen.widgets().textFont, 14, 400},
               {screen.widgets().hugeFont, 85, 700}};
  for (const Font& f : fonts) {
    LOGFONTA lf = {};
    // GetObjectA returns the number of bytes it stored, so the full size shows that the handle is
    // a live font; an invalid handle gives 0.
    ASSERT_EQ(GetObjectA(static_cast<HFONT>(f.font), sizeof lf, &lf), static_cast<int>(sizeof lf));
    EXPECT_EQ(lf.lfHeight, f.height);
    EXPECT_EQ(lf.lfWeight, f.weight);
    EXPECT_STREQ(lf.lfFaceName, "Arial");
    EXPECT_EQ(lf.lfPitchAndFamily, VARIABLE_PITCH | FF_SWISS);
  }
}

TEST_F(MainScreenTest, TimerWindowCarriesTheLoader) {
  HWND timer = static_cast<HWND>(screen.widgets().timerWindow);
  ASSERT_NE(timer, nullptr);
  char name[16];
  GetClassNameA(timer, name, sizeof name);
  EXPECT_STRCASEEQ(name, "edit");
  EXPECT_FALSE(IsWindowVisible(timer));
  EXPECT_EQ(reinterpret_cast<MVLoader*>(GetWindowLongPtrA(timer, GWLP_USERDATA)), &loader);
  // A tick in download mode without a record posts 2025 to the main window.
  loader.timerMode = 1;
  Sleep(1100);
  bool tick = false;
  for (int i = 0; i < 200 && !tick; ++i) {
    MSG msg;
    if (PeekMessageA(&msg, screen.widgets().mainWindow->GetHwnd(), 2025, 2025, PM_NOREMOVE)) tick = true;
    screen.Pump();
    Sleep(10);
  }
  EXPECT_TRUE(tick);
}

TEST_F(MainScreenTest, ProgressBarOnlyAfterItIsCreated) {
  screen.SetProgressFraction(0.5f);  // nothing to draw on yet
  EXPECT_EQ(screen.widgets().progressBar, nullptr);
  screen.CreateProgressBar();
  ASSERT_NE(screen.widgets().progressBar, nullptr);
  EXPECT_EQ(screen.widgets().progressBar->id, 1003);
  // The bar shares the message field's top edge and width, and ends at 317, two pixels above the
  // status field at 319.
  EXPECT_TRUE(screen.widgets().progressBar->rect == RECT({10, 295, 240, 317}));
  EXPECT_EQ(screen.widgets().progressBar->showPercent, 0);
  EXPECT_EQ(screen.widgets().progressBar->barColor, RGB(76, 98, 96));
  EXPECT_EQ(screen.widgets().progressBar->font, static_cast<HFONT>(screen.widgets().messageFont));
  EXPECT_FALSE(screen.widgets().progressBar->IsHidden());
  screen.SetProgressFraction(0.5f);
  // Half of the 230 pixel width fills to about x = 125, so x = 20 is well inside the filled part,
  // and y = 306 is the middle of 295 to 317. GetNearestColor allows for displays that cannot show
  // the exact colour.
  EXPECT_EQ(ShownPixel(20, 306), GetNearestColor(screen.widgets().mainWindow->GetBackDC(), RGB(76, 98, 96)));
}

TEST_F(MainScreenTest, ButtonsMoveAndTheExtrasComeAndGo) {
  // Cancel is shown before any layout call, so the IsHidden checks below prove that changing the
  // layout leaves visibility alone.
  screen.ShowButton(kCancelButtonId, 1);
  screen.LayOutButtons(MVButtonLayout::kQuestion);
  EXPECT_TRUE(screen.widgets().okButton->rect == RECT({245, 295, 341, 319}));
  // Stacked buttons step by 26 pixels, 24 of height and 2 of gap: 295, then 321, and 347 for the
  // extra button further down.
  EXPECT_TRUE(screen.widgets().cancelButton->rect == RECT({245, 321, 341, 345}));
  EXPECT_FALSE(screen.widgets().cancelButton->IsHidden());
  screen.LayOutButtons(MVButtonLayout::kSingle);
  EXPECT_TRUE(screen.widgets().cancelButton->rect == RECT({245, 295, 341, 319}));
  EXPECT_FALSE(screen.widgets().cancelButton->IsHidden());
  screen.SetButtonCaption(kOkButtonId, "Yes");
  EXPECT_STREQ(screen.widgets().okButton->caption.GetCString(), "Yes");

  screen.AddExtraButton("Browse...", 2000);
  ASSERT_NE(screen.widgets().extraButton, nullptr);
  EXPECT_TRUE(screen.widgets().extraButton->rect == RECT({245, 347, 341, 371}));
  EXPECT_EQ(screen.widgets().extraButton->id, 2000);
  EXPECT_TRUE(screen.widgets().extraButton->IsOpen());
  screen.RemoveExtraButton();
  EXPECT_EQ(screen.widgets().extraButton, nullptr);
  // Back at eight, so the extra button has left the window's area list and not just the widgets
  // structure.
  EXPECT_EQ(screen.widgets().mainWindow->AreaCount(), 8);

  // The description holds a pointer to this string, not a copy, so the string has to outlive every
  // ShowEditField call that uses it.
  OVString text("C:\\Program Files\\Morvane");
  MVEditFieldDescription d;
  d.text = &text, d.maxLength = 260;
  screen.ShowEditField(d);
  ASSERT_TRUE(screen.HasEditField());
  EXPECT_TRUE(screen.widgets().editField->rect == RECT({10, 319, 240, 341}));
  EXPECT_EQ(screen.widgets().editField->id, 1006);
  EXPECT_STREQ(screen.EditFieldText().GetCString(), "C:\\Program Files\\Morvane");
  screen.RemoveEditField();
  EXPECT_FALSE(screen.HasEditField());

  // The read-me has the picture's middle, behind the consent question.
  d.role = MVEditFieldRole::kReadme;
  // The same description is used again with only its role changed, so the role alone accounts for
  // the different rectangle.
  screen.ShowEditField(d);
  ASSERT_TRUE(screen.HasEditField());
  // The read-me field ends at 286, above the message field at 295, so the question and the buttons
  // stay uncovered.
  EXPECT_TRUE(screen.widgets().editField->rect == RECT({0, 104, 346, 286}));
  screen.RemoveEditField();
}

// The taskbar and the task switcher name the window and show the program's
// icon; the window keeps its caption-less look.
TEST_F(MainScreenTest, TitledMorvaneWithTheProgramsIcon) {
  HWND hwnd = screen.widgets().mainWindow->GetHwnd();
  char title[64] = {};
  GetWindowTextA(hwnd, title, sizeof title);
  EXPECT_STREQ(title, "Morvane");
  // WS_CAPTION is made of two bits, WS_BORDER and WS_DLGFRAME, so a zero result also rules out a
  // plain border.
  EXPECT_EQ(GetWindowLongA(hwnd, GWL_STYLE) & WS_CAPTION, 0);
  auto icon = reinterpret_cast<HICON>(GetClassLongPtrA(hwnd, GCLP_HICON));
  ASSERT_NE(icon, nullptr);
  // LoadIconA hands back the same shared handle each time the same icon is loaded, which is why
  // comparing handles works and why nothing is destroyed here.
  EXPECT_EQ(icon, LoadIconA(GetModuleHandleA(nullptr), "MORVANESTUB"));
  EXPECT_NE(GetClassLongPtrA(hwnd, GCLP_HICONSM), 0u);
}

// Where a label's text ends when drawn as the label draws it: the wrapped
// text's extents with the label's font, from the label's top-left corner.
RECT DrawnExtent(OVLabelField* label, HDC dc) {
  HGDIOBJ previous = SelectObject(dc, label->font);
  // The box starts with the label's width and no height; the measuring call below extends it.
  // Three lines of a 16 pixel font in the message field give a bottom of 295 + 48 = 343.
  RECT box = {label->rect.left, label->rect.top, label->rect.right, label->rect.top};
  // DT_CALCRECT measures without drawing. Wrapping keeps the given width unless a single word is
  // wider, and then the right edge moves out, which is how callers detect a line that is too wide.
  // DT_NOPREFIX keeps an ampersand as an ordinary character.
  DrawTextA(dc, label->text.GetCString(), label->text.GetLength(), &box,
            DT_WORDBREAK | DT_NOPREFIX | DT_CALCRECT);
  SelectObject(dc, previous);
  return box;
}

LONG FontHeight(HFONT font) {
  LOGFONTA lf = {};
  GetObjectA(font, sizeof lf, &lf);
  return lf.lfHeight;
}

// Every message, question and status text a run can show, with long values
// where a text takes one, drawn in its element: no line leaves the element's
// rectangle, the font is the element's face and weight, no smaller than it
// need be (a short text keeps the element's own font).
TEST_F(MainScreenTest, EveryTextOfTheRunFitsItsArea) {
  // These are copies of the texts, so a new or longer message is covered only once it is added
  // here. The uninstall report at the end is the longest, since it joins every failure into one
  // text.
  const std::vector<std::string> messages = {
      // Questions.
      "Your MVCards.mvd does not exist. This file contains the card rules and art used to run "
      "Morvane.  Without it, the game cannot run. Do you wish to create a new card database?",
      "Do you agree to the terms of the license agreement and wish to install this version of "
      "Morvane?",
      "Directory does not exist. Do you wish to create it?",
      "Unable to create directory. Do you wish to create a new directory?",
      "Overwrite C:\\Program Files\\Morvane\\MorvaneIM.dll?",
      "Installation complete. Do you wish to run the application now?",
      "Are you sure you want to uninstall Morvane? This will remove all program files from disk "
      "and all registry entries.",
      "Are you sure you want to exit?",
      "Quitting now will mean required files will not be downloaded. If you continue you will not "
      "be able to enter the core. Are you sure you want to exit?",
      // End and failure messages.
      "When you are ready to run the game, either select the shortcut from the Start/Program "
      "Files/Morvane menu or run Morvane.exe from the installation directory.",
      "Installation incomplete. Please correct any installation problems or reinstall Morvane at a "
      "later time.",
      "Application will not be installed at this time.",
      "Installation complete, however could not place a shortcut on the start menu.",
      "Installation complete, however could not create link to an uninstall program. To uninstall "
      "Morvane, run the program with the /e switch",
      "The installer holds a file with a name that cannot be installed: \"MORVANEIM.DLL\". Nothing "
      "was installed.",
      "Cannot open output file for resource update. Error code: 1234.",
      "Error trying to run program. Error code: 1234.",
      "Installation complete. Please run the new Morvane.exe from the installation directory to "
      "start the game.",
      "Errors occured during the download. Please resolve all errors found in downloaderrors.txt "
      "before continuing.",
      "You are missing key components of Morvane. Please connect to the Internet and run this "
      "application again to get the required components.",
      "Could not connect to server to start the upgrade process.",
      "Unable to connect to Morvane Server. Press \"OK\" button to attempt to start Morvane.",
      "Unable to connect to the Morvane Executables server.",
      "Could not create thread to attempt to connect to server.",
      "Could not connect to the Morvane Executables server. The required program files could not "
      "be downloaded.",
      "The server's file list names \"..\\MVMain.dll\", which is not a plain file name. The "
      "update was stopped and no file was changed.",
      "Could not allocate memory to request file download. Error Code: 8",
      "A new version of the loader needs to be downloaded.  Press the \"OK\" button to shut down "
      "this version and load the new version.",
      "Not enough disk space. You needs 8388608 bytes but you only have 1048576 bytes left.",
      "Error checking for free disk space. Error code: 1234. ",
      "Error 1234 on move of C:\\Program Files\\Morvane\\MVSound.dll to C:\\Program "
      "Files\\Morvane\\MVSound.dll.old",
      "Received no bytes from server on file download",
      "Received packet of information from server for different file than we were expecting.",
      "Communications error -1234 from csStartDownloadOfFile.",
      "General communications error -1234",
      "Comm error -1234 (driver error 10054).  Please contact Olvarin with information.",
      "No MVCards.mvd present. Morvane will not run without a valid MVCards.mvd.",
      "Error Upgrading generic objects. Error code: 1234 (driver error 10054).",
      "You do not have a valid MVMain.dll. The application will not run.",
      "You do not have a valid MorvaneIM.dll. The application will not run.",
      // An uninstall that could remove nothing at all.
      "Uninstall complete with the following errors: Could not delete \\Morvane.exe, "
      "\\MorvaneIM.dll, \\MVMain.dll, \\Mvcards.mvd, \\Readme.txt, \\Morvane.lnk, "
      "\\MorvaneUninstall.lnk. Could not remove MORVANE registry values: 5. Could not remove sound "
      "events: 5. Could not remove some sound labels: 5. Could not remove uninstall entry: 5",
  };
  // The status field begins with the 12 pixel font in a box 84 high, so seven lines fit exactly.
  // Long counts, times and paths stand in for the widest values.
  const std::vector<std::string> statuses = {
      "Attempting to connect to the Morvane Executables server (Attempt 2)  (30 seconds "
      "remaining)",
      "Attempting to connect to server (-12 seconds remaining)",
      "Retreiving file information.",
      "Downloading: MorvaneIM.dll. Estimated time remaining: 59 Minutes, 59 Seconds",
      "Updating images.",
      "Downloading Images (12345 left). Estimated time remaining: 59 Minutes, 59 Seconds",
      "Upgrading Card Data (12345 left). Estimated time remaining: 59 Minutes, 59 Seconds",
      "Checking for generic objects",
      "Upgrading AI rules (1234 of 5678). Estimated time remaining: 59 Minutes, 59 Seconds",
      "Checking for news upgrade",
      "Upgrading news page 123 of 456",
      "Extracting C:\\Program Files\\Morvane\\MorvaneIM.dll",
      "Building C:\\Program Files\\Morvane\\Morvane.exe",
      "Creating shortcuts",
      "Deleting files",
      "Removing links",
      "Uninstall complete.",
      "You are missing key components of Morvane. Please connect to the Internet and run this "
      "application again to get the components.",
      "Loading application",
      "Initializing variables",
      "Initializing application -- this might take a few moments",
  };
  // Measuring on the window's own back buffer gives the widths of the device the labels are drawn
  // on.
  HDC dc = screen.widgets().mainWindow->GetBackDC();
  ASSERT_NE(dc, nullptr);
  // Checks one label after its text was set: the text fits, face and weight are unchanged, and the
  // size is the largest that fits. The bottom limit is a parameter because an edit field can leave
  // less room than the label's rectangle.
  auto check = [&](OVLabelField* label, HFONT own, const std::string& text, LONG bottom) {
    RECT drawn = DrawnExtent(label, dc);
    EXPECT_LE(drawn.right, label->rect.right) << "a line too wide: " << text;
    EXPECT_LE(drawn.bottom, bottom) << "lines cut off: " << text;
    LOGFONTA chosen = {}, base = {};
    GetObjectA(label->font, sizeof chosen, &chosen);
    GetObjectA(own, sizeof base, &base);
    EXPECT_STREQ(chosen.lfFaceName, base.lfFaceName) << text;
    EXPECT_EQ(chosen.lfWeight, base.lfWeight) << text;
    EXPECT_LE(chosen.lfHeight, base.lfHeight) << text;
    if (chosen.lfHeight < base.lfHeight) {
      // One size up would not have fitted.
      HFONT larger = CreateFontA(chosen.lfHeight + 1, 0, 0, 0, chosen.lfWeight, 0, 0, 0,
                                 ANSI_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS,
                                 DEFAULT_QUALITY, VARIABLE_PITCH | FF_SWISS, "Arial");
      // DrawnExtent takes the font from the label, so the larger one is lent to it for a single
      // measurement. The label gets its own font back before the larger one is deleted, so it
      // never keeps a dead handle.
      HFONT mine = label->font;
      label->font = larger;
      RECT wider = DrawnExtent(label, dc);
      label->font = mine;
      DeleteObject(larger);
      EXPECT_TRUE(wider.bottom > bottom || wider.right > label->rect.right)
          << "smaller than need be: " << text;
    }
  };
  int steppedDown = 0;
  for (const std::string& text : messages) {
    screen.SetMessageText(text.c_str());
    check(screen.widgets().messageField, static_cast<HFONT>(screen.widgets().messageFont), text,
          screen.widgets().messageField->rect.bottom);
    // Counts the messages that needed a smaller font. A total of zero would mean that the stepping
    // down was never exercised and the loop proved little.
    if (FontHeight(screen.widgets().messageField->font) != FontHeight(static_cast<HFONT>(screen.widgets().messageFont)))
      ++steppedDown;
  }
  EXPECT_GT(steppedDown, 0) << "the long questions need a smaller size";
  // The loop has left the label with whatever font its last text needed, so this also shows that a
  // short text brings the original font handle back.
  screen.SetMessageText("Are you sure you want to exit?");
  EXPECT_EQ(screen.widgets().messageField->font, static_cast<HFONT>(screen.widgets().messageFont))
      << "a short text keeps the message font";

  for (const std::string& text : statuses) {
    screen.SetStatusText(text.c_str());
    check(screen.widgets().statusField, static_cast<HFONT>(screen.widgets().smallFont), text,
          screen.widgets().statusField->rect.bottom);
  }

  // With the directory field below it, the question has the room above it.
  OVString directory("C:\\Program Files\\Morvane");
  MVEditFieldDescription d;
  d.text = &directory;
  // The field has to exist before the text is set, because the font is chosen when the text
  // arrives, using the room free at that moment.
  screen.ShowEditField(d);
  screen.SetMessageText("Installation Directory:");
  // 319 is the top of the edit field, which leaves 319 - 295 = 24 pixels: room for one line of 16,
  // but not for two.
  check(screen.widgets().messageField, static_cast<HFONT>(screen.widgets().messageFont),
        "Installation Directory:", 319);
  screen.RemoveEditField();
}

TEST_F(MainScreenTest, DestroyKeepsThePaletteAndReleasesTheRest) {
  // The handles are copied first because Destroy clears the structure that holds them, and the
  // checks afterwards need the old values.
  HFONT font = static_cast<HFONT>(screen.widgets().messageFont);
  HBITMAP background = static_cast<HBITMAP>(screen.widgets().background);
  // A stand-in palette where the display has none: Destroy must leave it.
  if (!screen.widgets().palette) screen.widgets().palette = CreateHalftonePalette(GetDC(nullptr));
  HPALETTE palette = static_cast<HPALETTE>(screen.widgets().palette);
  screen.Destroy();
  EXPECT_EQ(screen.widgets().mainWindow, nullptr);
  EXPECT_EQ(screen.widgets().timerWindow, nullptr);
  // GetObjectType returns 0 for a handle that no longer names a GDI object, so this shows the font
  // was really deleted and not merely forgotten.
  EXPECT_EQ(GetObjectType(font), 0u);
  EXPECT_EQ(GetObjectType(background), 0u);
  EXPECT_EQ(GetObjectType(palette), static_cast<DWORD>(OBJ_PAL));
  // Destroy leaves the palette to its user, which here is the test. Clearing the member afterwards
  // keeps the screen from holding a deleted handle when the fixture goes away.
  DeleteObject(palette);
  screen.widgets().palette = nullptr;
}

}  // namespace

#include "loader/screens/main_screen_win32.h"

#include <windows.h>

#include <string>

#include "core/base/string_format.h"
#include "core/object/ov_const_string.h"
#include "core/object/ov_object_array.h"
#include "core/pe/ov_file_object.h"
#include "loader/run/directory_lock.h"
#include "loader/run/mv_loader.h"
#include "os/process.h"
#include "setup/extract_progress.h"
#include "ui/jpeg_image.h"
#include "ui/masked_blt.h"
#include "ui/ov_basics.h"
#include "ui/ov_bmp_area.h"
#include "ui/ov_button.h"
#include "ui/ov_controls.h"
#include "ui/ov_label_field.h"
#include "ui/ov_status_bar.h"
#include "ui/ov_text_field.h"
#include "ui/ov_window.h"
#include "ui/palette.h"

namespace {

// Element ids; the message area and the status line share theirs (neither
// raises events).
constexpr int kBackgroundId = 1000;
constexpr int kTextLineId = 1001;
constexpr int kProgressBarId = 1003;
constexpr int kVersionLabelId = 1007;
constexpr int kNoticeId = 1008;
constexpr int kBigLabelId = 1009;

constexpr RECT kMessageRect = {10, 295, 240, 379};
constexpr RECT kNoticeRect = {24, 160, 324, 276};
constexpr RECT kBigLabelRect = {30, 94, 100, 174};
constexpr RECT kStatusRect = {10, 319, 240, 403};
constexpr RECT kButtonRect = {245, 295, 341, 319};
constexpr RECT kLowerButtonRect = {245, 321, 341, 345};  // Cancel below OK in a question
constexpr RECT kExtraButtonRect = {245, 347, 341, 371};
constexpr RECT kVersionRect = {260, 90, 330, 106};
constexpr RECT kProgressRect = {10, 295, 240, 317};
constexpr RECT kAnswerFieldRect = {10, 319, 240, 341};
constexpr RECT kReadmeFieldRect = {0, 104, 346, 286};

constexpr COLORREF kMessageColour = RGB(128, 160, 160);
constexpr COLORREF kNoticeColour = RGB(0, 0, 0);
constexpr COLORREF kBigLabelColour = RGB(30, 42, 42);
constexpr COLORREF kStatusColour = RGB(255, 240, 158);
constexpr COLORREF kVersionColour = RGB(144, 144, 144);
constexpr COLORREF kCaptionColour = RGB(255, 240, 158);
constexpr COLORREF kBarColour = RGB(76, 98, 96);
constexpr COLORREF kEditFieldColour = RGB(132, 154, 154);

// The window's private messages: the run's requests that hop to the primary
// thread. The edit field's is sent (the caller waits), the others posted.
constexpr UINT kConnectTickMessage = 2024;   // wParam 0 count-down, 1 failure notice
constexpr UINT kDownloadTickMessage = 2025;  // lParam: the download record shown
constexpr UINT kEditFieldMessage = 2026;     // wParam 1 show (lParam: description), 0 remove
constexpr UINT kExitQuestionMessage = 2027;  // taken by the pump, never dispatched
static_assert(kConnectTickMessage >= kOVFirstPrivateMessage &&
                  kExtractProgressMessage >= kOVFirstPrivateMessage,
              "the window hands private messages to the screen");

constexpr char kWindowTitle[] = "Morvane";
constexpr char kProgramIcon[] = "MORVANESTUB";

// Font heights: the message and the small font of the table, and the
// smallest sizes a long text steps down to.
constexpr int kMessageFontHeight = 16;
constexpr int kSmallFontHeight = 12;
constexpr int kSmallestMessageHeight = 10;
constexpr int kSmallestStatusHeight = 9;

// How a label draws its text (OVLabelField::Paint), for measuring it.
constexpr UINT kLabelFormat = DT_WORDBREAK | DT_NOPREFIX;

constexpr UINT_PTR kTimerId = 2000;
constexpr UINT kTimerMs = 1000;

HFONT ArialFont(int height, int weight) {
  return CreateFontA(height, 0, 0, 0, weight, 0, 0, 0, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                     CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, VARIABLE_PITCH | FF_SWISS, "Arial");
}

// Whether the text, wrapped as a label wraps it, fits width x height.
bool TextFits(HDC dc, HFONT font, const char* text, int width, int height) {
  HGDIOBJ previous = SelectObject(dc, font);
  RECT box = {0, 0, width, 0};
  DrawTextA(dc, text, -1, &box, kLabelFormat | DT_CALCRECT);
  SelectObject(dc, previous);
  return box.right <= width && box.bottom <= height;
}

void SetLabelText(OVLabelField* label, const char* text) {
  OVConstString t(text ? text : "");
  label->SetText(&t);
}

void ShowArea(OVArea* area, int show) {
  if (!area) return;
  if (show)
    area->Unhide();
  else
    area->Hide();
}

// The window of the loader that holds a directory carries the lock's name as
// a property, so that a second start of the same directory can find it.
std::string WindowMark(const MVLoader& loader) {
  return DirectoryLockName(loader.LoaderDirectory().GetCString());
}

struct MarkSearch {
  const char* mark;
  HWND found;
};

BOOL CALLBACK FindMarked(HWND hwnd, LPARAM param) {
  auto* search = reinterpret_cast<MarkSearch*>(param);
  if (!GetPropA(hwnd, search->mark)) return TRUE;
  search->found = hwnd;
  return FALSE;
}

void DeleteGdiObject(void*& object) {
  if (object) DeleteObject(static_cast<HGDIOBJ>(object));
  object = nullptr;
}

}  // namespace

MVMainScreen::~MVMainScreen() { Destroy(); }

int MVMainScreen::Build(MVLoader* loader, void* instance) {
  // The class library's drawing state lives from here to Destroy.
  if (OVBasicsInit() != 1) {
    ShowMessageBox("OVBasicsInit failure. Please contact Olvarin with this error condition.",
                   "Fatal Error");
    return kScreenFailureShown;
  }
  basicsStarted_ = true;
  loader_ = loader;
  return BuildMainScreen(static_cast<HINSTANCE>(instance));
}

int MVMainScreen::BuildMainScreen(HINSTANCE instance) {
  MVLoader& l = *loader_;
  l.instance = instance;
  // A display without palettes gives a null palette, and that is no error.
  HPALETTE palette = nullptr;
  if (int rc = LoadPaletteResource(instance, "Palette", &palette)) return rc;
  w_.palette = palette;
  if (int rc = MakeIdentityPalette(palette)) return rc;

  CreateFonts();
  if (int rc = SetUpControls(instance)) return rc;

  l.timerMode = -1;
  if (!l.screenHandler) l.screenHandler = new MVScreenHandler(&l);

  HBITMAP background = nullptr;
  if (int rc = LoadJpegResource(instance, "STUBSCREEN", palette ? kJpegToPalette : 0, palette,
                                &background))
    return rc;
  w_.background = background;
  BITMAP picture = {};
  GetObjectA(background, sizeof picture, &picture);
  int screenWidth = 0, screenHeight = 0;
  ScreenSize(&screenWidth, &screenHeight);
  w_.screenWidth = picture.bmWidth;
  w_.screenHeight = picture.bmHeight;

  const int left = (screenWidth - picture.bmWidth) / 2;
  const int top = (screenHeight - picture.bmHeight) / 2;
  const RECT windowRect = {left, top, left + picture.bmWidth, top + picture.bmHeight};
  w_.mainWindow = new OVWindow(nullptr, this);
  if (int rc = w_.mainWindow->Create(instance, nullptr, windowRect, palette, kOVWindowBackBuffer))
    return rc;
  GiveWindowItsIdentity(instance);

  // The picture fills the window from its top-left corner.
  w_.backgroundArea =
      new OVBmpArea(w_.mainWindow, {0, 0, picture.bmWidth, picture.bmHeight}, kBackgroundId);
  w_.backgroundArea->bitmap = background;
  w_.backgroundArea->source = {0, 0, picture.bmWidth, picture.bmHeight};
  w_.backgroundArea->Open();

  w_.messageField = AddLabel(kMessageRect, kTextLineId, w_.messageFont, kMessageColour);
  w_.noticeField = AddLabel(kNoticeRect, kNoticeId, w_.smallFont, kNoticeColour);
  std::string noticeText = os::loadResourceString(instance, 1);
  OVString notice(noticeText.data(), static_cast<int32_t>(noticeText.size()));
  w_.noticeField->SetText(&notice);
  w_.bigField = AddLabel(kBigLabelRect, kBigLabelId, w_.hugeFont, kBigLabelColour);
  w_.statusField = AddLabel(kStatusRect, kTextLineId, w_.smallFont, kStatusColour);
  w_.cancelButton = AddButton(kButtonRect, kCancelButtonId, "Cancel");
  w_.okButton = AddButton(kButtonRect, kOkButtonId, "OK");
  AddVersionLabel();

  SetPropA(MainHwnd(), WindowMark(l).c_str(), reinterpret_cast<HANDLE>(1));
  w_.mainWindow->Show();
  CreateTimerWindow();
  return 0;
}

// The taskbar and the task switcher show the window by its title and its
// class's icon; the pop-up window keeps its caption-less look all the same.
void MVMainScreen::GiveWindowItsIdentity(HINSTANCE instance) {
  HWND hwnd = MainHwnd();
  SetWindowTextA(hwnd, kWindowTitle);
  if (HICON icon = LoadIconA(instance, kProgramIcon)) {
    SetClassLongPtrA(hwnd, GCLP_HICON, reinterpret_cast<LONG_PTR>(icon));
    SetClassLongPtrA(hwnd, GCLP_HICONSM, reinterpret_cast<LONG_PTR>(icon));
  }
}

void MVMainScreen::CreateFonts() {
  w_.messageFont = ArialFont(kMessageFontHeight, FW_BOLD);
  w_.smallFont = ArialFont(kSmallFontHeight, FW_BOLD);
  messageSizes_.own = kMessageFontHeight;
  messageSizes_.smallest = kSmallestMessageHeight;
  messageSizes_.weight = FW_BOLD;
  statusSizes_.own = kSmallFontHeight;
  statusSizes_.smallest = kSmallestStatusHeight;
  statusSizes_.weight = FW_BOLD;
  w_.textFont = ArialFont(14, FW_NORMAL);
  w_.hugeFont = ArialFont(85, FW_BOLD);
}

int MVMainScreen::SetUpControls(HINSTANCE instance) {
  HPALETTE palette = static_cast<HPALETTE>(w_.palette);
  if (LoadJpegResource(instance, "OVControls", palette ? kJpegToPalette : 0, palette, &controls_) !=
      0)
    return 1;
  controlsMask_ = LoadBitmapA(instance, "OVControlsMask");
  if (!controlsMask_) return 1;
  PrepareControlsBitmap(controls_, controlsMask_);
  HFONT captionFont = static_cast<HFONT>(w_.messageFont);
  return OVControlsInit(OVControlsSpecFor(captionFont, kCaptionColour, controls_, controlsMask_));
}

OVLabelField* MVMainScreen::AddLabel(const RECT& rect, int id, void* font, COLORREF colour) {
  auto* label = new OVLabelField(w_.mainWindow, rect, id);
  label->font = static_cast<HFONT>(font);
  label->textColor = colour;
  label->style = (label->style & ~(kOVLabelCentred | kOVLabelRight)) | kOVLabelTransparent;
  return label;
}

OVButton* MVMainScreen::AddButton(const RECT& rect, int id, const char* caption) {
  auto* button = new OVButton(w_.mainWindow, rect, id);
  OVConstString text(caption);
  button->SetCaption(&text);
  button->Redraw();
  button->Hide();
  return button;
}

// "Loader <build>", the build number being the low word of the program file's
// product version (0 without a version block); left out when the program's
// path cannot be had.
void MVMainScreen::AddVersionLabel() {
  std::string path = os::modulePath(nullptr);
  if (path.empty()) return;
  OVFileObject program(path.c_str());
  program.LoadVersionInfo();
  const int32_t build = static_cast<int32_t>(program.GetProductVersionLS() & 0xFFFF);
  OVConstString format("Loader %d\n");
  OVString text = FormatString(&format, build);
  OVLabelField* label = AddLabel(kVersionRect, kVersionLabelId, w_.smallFont, kVersionColour);
  label->SetText(&text);
}

// A hidden 1 x 1 pop-up "edit" window that carries the loader in its user
// data and the one-second timer.
void MVMainScreen::CreateTimerWindow() {
  HWND timer = CreateWindowExA(0, "edit", "", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr,
                               static_cast<HINSTANCE>(loader_->instance), loader_);
  if (!timer) return;
  SetWindowLongPtrA(timer, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(loader_));
  w_.timerWindow = timer;
  SetTimer(timer, kTimerId, kTimerMs, &MVMainScreen::OnTimer);
}

void CALLBACK MVMainScreen::OnTimer(HWND hwnd, UINT, UINT_PTR, DWORD) {
  auto* loader = reinterpret_cast<MVLoader*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  if (loader) loader->TimerTick();
}

void MVMainScreen::CreateProgressBar() {
  if (!loader_) return;
  if (!w_.mainWindow || w_.progressBar) return;
  // Measured from the background's top-left corner, which is the window's.
  const RECT origin = w_.backgroundArea ? w_.backgroundArea->rect : RECT{0, 0, 0, 0};
  const RECT r = {origin.left + kProgressRect.left, origin.top + kProgressRect.top,
                  origin.left + kProgressRect.right, origin.top + kProgressRect.bottom};
  w_.progressBar = new OVStatusBar(w_.mainWindow, r, kProgressBarId);
  w_.progressBar->font = static_cast<HFONT>(w_.messageFont);
  w_.progressBar->showPercent = 0;
  w_.progressBar->SetBarColor(kBarColour);
  w_.progressBar->Open();
}

void MVMainScreen::Destroy() {
  if (!loader_) {  // never built
    EndBasics();
    return;
  }
  if (w_.timerWindow) {
    KillTimer(static_cast<HWND>(w_.timerWindow), kTimerId);
    DestroyWindow(static_cast<HWND>(w_.timerWindow));
    w_.timerWindow = nullptr;
  }
  if (HWND hwnd = MainHwnd()) RemovePropA(hwnd, WindowMark(*loader_).c_str());
  // The window's list owns the areas; they go with it.
  delete w_.mainWindow;
  w_.mainWindow = nullptr;
  w_.backgroundArea = nullptr;
  w_.messageField = w_.statusField = w_.noticeField = w_.bigField = nullptr;
  w_.editField = nullptr;
  w_.cancelButton = w_.okButton = w_.extraButton = nullptr;
  w_.progressBar = nullptr;
  for (void** font : {&w_.messageFont, &w_.smallFont, &w_.textFont, &w_.hugeFont})
    DeleteGdiObject(*font);
  messageSizes_.Release();
  statusSizes_.Release();
  DeleteGdiObject(w_.background);
  if (controls_) DeleteObject(controls_);
  if (controlsMask_) DeleteObject(controlsMask_);
  controls_ = controlsMask_ = nullptr;
  // w_.palette is not deleted: it passes to the game library.
  loader_ = nullptr;
  EndBasics();
}

void MVMainScreen::EndBasics() {
  if (!basicsStarted_) return;
  basicsStarted_ = false;
  OVBasicsShutdown();
}

HFONT MVMainScreen::FontSizes::Size(int height) {
  if (height < 0 || height >= static_cast<int>(sizeof made / sizeof made[0])) return nullptr;
  if (!made[height]) made[height] = ArialFont(height, weight);
  return made[height];
}

void MVMainScreen::FontSizes::Release() {
  for (HFONT& font : made) {
    if (font) DeleteObject(font);
    font = nullptr;
  }
}

void MVMainScreen::FitText(OVLabelField* label, void* ownFont, FontSizes* sizes, const char* text,
                           int bottom) {
  HFONT own = static_cast<HFONT>(ownFont);
  HFONT chosen = own;
  if (text && *text && own) {
    const int width = label->rect.right - label->rect.left;
    const int height = bottom - label->rect.top;
    HDC dc = CreateCompatibleDC(nullptr);
    for (int h = sizes->own; h >= sizes->smallest; --h) {
      HFONT font = h == sizes->own ? own : sizes->Size(h);
      if (!font) break;
      chosen = font;
      if (TextFits(dc, font, text, width, height)) break;
    }
    DeleteDC(dc);
  }
  label->font = chosen;
}

int MVMainScreen::MessageBottom() const {
  const OVTextField* field = w_.editField;
  if (field && field->rect.top > kMessageRect.top && field->rect.top < kMessageRect.bottom)
    return field->rect.top;
  return kMessageRect.bottom;
}

void MVMainScreen::SetMessageText(const char* text) {
  if (!loader_) return;
  if (!w_.messageField) return;
  FitText(w_.messageField, w_.messageFont, &messageSizes_, text, MessageBottom());
  SetLabelText(w_.messageField, text);
}

void MVMainScreen::SetMessageVisible(int show) {
  if (!loader_) return;
  ShowArea(w_.messageField, show);
}

void MVMainScreen::SetStatusText(const char* text) {
  if (!loader_) return;
  if (!w_.statusField) return;
  FitText(w_.statusField, w_.smallFont, &statusSizes_, text, kStatusRect.bottom);
  SetLabelText(w_.statusField, text);
}

void MVMainScreen::SetStatusVisible(int show) {
  if (!loader_) return;
  ShowArea(w_.statusField, show);
}

void MVMainScreen::SetProgressFraction(float fraction) {
  if (!loader_) return;
  if (!w_.progressBar) return;
  w_.progressBar->fraction = fraction;
  w_.progressBar->Redraw();
}

void MVMainScreen::SetProgressVisible(int show) {
  if (!loader_) return;
  ShowArea(w_.progressBar, show);
}

OVButton* MVMainScreen::ButtonById(int id) const {
  if (!loader_) return nullptr;
  if (id == kCancelButtonId) return w_.cancelButton;
  if (id == kOkButtonId) return w_.okButton;
  if (w_.extraButton && w_.extraButton->id == id) return w_.extraButton;
  return nullptr;
}

void MVMainScreen::SetButtonCaption(int id, const char* caption) {
  if (!loader_) return;
  if (OVButton* button = ButtonById(id)) {
    OVConstString text(caption ? caption : "");
    button->SetCaption(&text);
  }
}

void MVMainScreen::ShowButton(int id, int show) {
  if (!loader_) return;
  ShowArea(ButtonById(id), show);
}

void MVMainScreen::PlaceButton(int id, const RECT& rect) {
  OVButton* button = ButtonById(id);
  if (!button) return;
  // Take it off the screen where it was, then draw it where it goes.
  const bool visible = !button->IsHidden();
  if (visible) button->Hide();
  button->rect = rect;
  if (visible) button->Unhide();
}

void MVMainScreen::LayOutButtons(MVButtonLayout layout) {
  if (!loader_) return;
  PlaceButton(kOkButtonId, kButtonRect);
  PlaceButton(kCancelButtonId,
              layout == MVButtonLayout::kQuestion ? kLowerButtonRect : kButtonRect);
}

void MVMainScreen::AddExtraButton(const char* caption, int id) {
  if (!loader_) return;
  if (!w_.mainWindow || w_.extraButton) return;
  w_.extraButton = new OVButton(w_.mainWindow, kExtraButtonRect, id);
  OVConstString text(caption ? caption : "");
  w_.extraButton->SetCaption(&text);
  w_.extraButton->Open();  // areas made after Show are opened by their maker
}

void MVMainScreen::RemoveExtraButton() {
  if (!loader_) return;
  if (!w_.extraButton) return;
  w_.mainWindow->RemoveArea(w_.extraButton);
  w_.extraButton = nullptr;
}

void MVMainScreen::ShowEditField(const MVEditFieldDescription& description) {
  if (HWND hwnd = MainHwnd())
    SendMessageA(hwnd, kEditFieldMessage, 1, reinterpret_cast<LPARAM>(&description));
}

void MVMainScreen::RemoveEditField() {
  if (HWND hwnd = MainHwnd()) SendMessageA(hwnd, kEditFieldMessage, 0, 0);
}

void MVMainScreen::MakeEditField(const MVEditFieldDescription& d) {
  if (!loader_) return;
  if (!w_.mainWindow || w_.editField) return;
  const bool readme = d.role == MVEditFieldRole::kReadme;
  auto* field =
      new OVTextField(w_.mainWindow, readme ? kReadmeFieldRect : kAnswerFieldRect, kEditFieldId);
  if (readme) {
    field->MakeMultiLine();
    field->SetReadOnly();
    field->backColor = kEditFieldColour;
  }
  void* font = readme ? w_.textFont : w_.messageFont;
  if (font && field->edit)
    SendMessageA(field->edit, WM_SETFONT, reinterpret_cast<WPARAM>(font), 0);
  if (d.text) field->SetText(d.text);
  if (d.maxLength != -1) field->SetTextLimit(d.maxLength);
  w_.editField = field;
  field->Open();
  field->TakeFocus(1);
}

void MVMainScreen::DropEditField() {
  if (!loader_) return;
  if (!w_.editField) return;
  w_.mainWindow->RemoveArea(w_.editField);
  w_.editField = nullptr;
}

int MVMainScreen::HasEditField() { return loader_ && w_.editField != nullptr; }

OVString MVMainScreen::EditFieldText() {
  if (!loader_ || !w_.editField) return OVString();
  OVString text = w_.editField->GetText();
  return OVString(text.GetCString(), text.GetLength());
}

void MVMainScreen::SetEditFieldText(const char* text) {
  if (!loader_ || !w_.editField) return;
  OVConstString chosen(text ? text : "");
  w_.editField->SetText(&chosen);
}

void* MVMainScreen::ExtractProgressWindow() { return MainHwnd(); }

void MVMainScreen::AnotherLoaderRuns(const char* directory) {
  std::string mark = DirectoryLockName(directory);
  MarkSearch search = {mark.c_str(), nullptr};
  EnumWindows(FindMarked, reinterpret_cast<LPARAM>(&search));
  if (!search.found) return;  // it has no window yet, or the game runs
  if (IsIconic(search.found)) ShowWindow(search.found, SW_RESTORE);
  SetForegroundWindow(search.found);
}

void MVMainScreen::ShowMessageBox(const char* text, const char* caption) {
  MessageBoxA(MainHwnd(), text, caption, MB_OK);
}

void MVMainScreen::ScreenSize(int* width, int* height) {
  *width = GetSystemMetrics(SM_CXSCREEN);
  *height = GetSystemMetrics(SM_CYSCREEN);
}

HWND MVMainScreen::MainHwnd() const {
  return loader_ && w_.mainWindow ? w_.mainWindow->GetHwnd() : nullptr;
}

void MVMainScreen::PostToWindow(UINT message, WPARAM wParam, LPARAM lParam) {
  if (HWND hwnd = MainHwnd()) PostMessageA(hwnd, message, wParam, lParam);
}

void MVMainScreen::PostConnectCountdown() { PostToWindow(kConnectTickMessage, 0, 0); }

void MVMainScreen::PostDownloadEstimate(MVDownloadFile* shown) {
  PostToWindow(kDownloadTickMessage, 0, reinterpret_cast<LPARAM>(shown));
}

void MVMainScreen::PostConnectFailure() { PostToWindow(kConnectTickMessage, 1, 0); }

void MVMainScreen::PostExitQuestion() { PostToWindow(kExitQuestionMessage, 0, 0); }

MVPumped MVMainScreen::Pump() {
  MSG msg;
  if (!PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) return MVPumped::kNothing;
  if (msg.message == kExitQuestionMessage) return MVPumped::kExitQuestion;
  TranslateMessage(&msg);
  DispatchMessageA(&msg);
  return MVPumped::kHandled;
}

static_assert(kOVEventEndSession == kSessionEndEvent, "the session end reaches the loader as is");

int MVMainScreen::OnCommand(int code, OVArea* area, int id) {
  return loader_ && loader_->screenHandler ? loader_->screenHandler->OnCommand(code, area, id) : 0;
}

LRESULT MVMainScreen::OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
  if (!loader_ || !loader_->screenHandler) return 0;
  MVScreenHandler& handler = *loader_->screenHandler;
  switch (msg) {
    case kConnectTickMessage:
      if (wParam == 0) {
        handler.OnConnectCountdown();
      } else {
        handler.OnConnectFailure();
      }
      break;
    case kDownloadTickMessage:
      if (wParam == 0) handler.OnDownloadEstimate(reinterpret_cast<MVDownloadFile*>(lParam));
      break;
    case kEditFieldMessage:
      if (wParam == 0) {
        DropEditField();
      } else if (lParam) {
        MakeEditField(*reinterpret_cast<const MVEditFieldDescription*>(lParam));
      }
      break;
    case kExtractProgressMessage:
      if (lParam) handler.OnExtractProgress(*reinterpret_cast<const ExtractProgress*>(lParam));
      break;
    default:
      break;
  }
  return 0;
}

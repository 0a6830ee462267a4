#pragma once
// The loader's main screen on the window toolkit: the background picture with
// the message, status line, progress bar, buttons, edit field and labels, the
// hidden window whose one-second timer drives the count-down and the download
// estimate, and the message pump of the primary thread.
//
// The screen owns every element, font and handle of the window and their
// places; the portable run only states what it means. Element operations
// arrive with the loader's lock held; Build, the edit field, the pump and
// Destroy run on the primary thread, which created the windows.
#include <windows.h>

#include "loader/screens/screen_port.h"
#include "ui/window_listener.h"

class OVBmpArea;
class OVButton;
class OVLabelField;
class OVStatusBar;
class OVTextField;
class OVWindow;

// The window's elements, fonts and handles, made by Build and released by
// Destroy.
struct MVMainWidgets {
  void* messageFont = nullptr;
  void* smallFont = nullptr;
  void* textFont = nullptr;
  void* hugeFont = nullptr;
  OVWindow* mainWindow = nullptr;
  OVBmpArea* backgroundArea = nullptr;
  OVLabelField* messageField = nullptr;
  OVLabelField* statusField = nullptr;
  OVLabelField* noticeField = nullptr;
  OVLabelField* bigField = nullptr;
  OVTextField* editField = nullptr;
  OVButton* cancelButton = nullptr;
  OVButton* okButton = nullptr;
  OVButton* extraButton = nullptr;
  OVStatusBar* progressBar = nullptr;
  void* timerWindow = nullptr;
  void* background = nullptr;  // the picture, and its size
  int screenWidth = 0;
  int screenHeight = 0;
  void* palette = nullptr;  // handed to the game, never deleted here
};

class MVMainScreen final : public MVScreen, private IOVWindowListener {
 public:
  MVMainScreen() = default;
  ~MVMainScreen() override;
  MVMainScreen(const MVMainScreen&) = delete;
  MVMainScreen& operator=(const MVMainScreen&) = delete;

  // Starts the class library, then BuildMainScreen: 0, the first nonzero code
  // of the toolkit, 1 when the button pictures cannot be loaded, or
  // kScreenFailureShown when the library does not start.
  int Build(MVLoader* loader, void* instance) override;
  // Stops the timer and releases the windows, areas, fonts and bitmaps, then
  // the class library (whose last shutdown closes the debug log); the
  // palette stays for the game.
  void Destroy() override;
  void CreateProgressBar() override;

  void SetMessageText(const char* text) override;
  void SetMessageVisible(int show) override;
  void SetStatusText(const char* text) override;
  void SetStatusVisible(int show) override;
  void SetProgressFraction(float fraction) override;
  void SetProgressVisible(int show) override;
  void SetButtonCaption(int id, const char* caption) override;
  void ShowButton(int id, int show) override;
  void LayOutButtons(MVButtonLayout layout) override;
  void AddExtraButton(const char* caption, int id) override;
  void RemoveExtraButton() override;
  // From any thread: the field is made and removed on the window's thread.
  void ShowEditField(const MVEditFieldDescription& description) override;
  void RemoveEditField() override;
  int HasEditField() override;
  OVString EditFieldText() override;
  void SetEditFieldText(const char* text) override;
  // Extraction progress goes to the main window as its private message.
  void* ExtractProgressWindow() override;
  void QuestionAsked(const char* question, int yesNo) override {}

  // Brings forward the window that the directory's loader marked.
  void AnotherLoaderRuns(const char* directory) override;
  void ShowMessageBox(const char* text, const char* caption) override;
  void ScreenSize(int* width, int* height) override;
  // The requests travel as the window's private messages.
  void PostConnectCountdown() override;
  void PostDownloadEstimate(MVDownloadFile* shown) override;
  void PostConnectFailure() override;
  void PostExitQuestion() override;
  // Takes one message of the primary thread's queue; the exit question's is
  // handed to the run flow, every other dispatched.
  MVPumped Pump() override;

  void* GamePalette() override { return w_.palette; }

  // The tests look at the elements (and stand in a palette where the display
  // has none).
  MVMainWidgets& widgets() { return w_; }

 private:
  int BuildMainScreen(HINSTANCE instance);
  void GiveWindowItsIdentity(HINSTANCE instance);
  void CreateFonts();
  int SetUpControls(HINSTANCE instance);
  OVLabelField* AddLabel(const RECT& rect, int id, void* font, COLORREF colour);
  OVButton* AddButton(const RECT& rect, int id, const char* caption);
  void AddVersionLabel();
  void CreateTimerWindow();
  // One face and weight in the sizes from a label's own font down to the
  // smallest that still reads well; the smaller sizes are made on first use.
  struct FontSizes {
    int own = 0;  // height of the label's own font
    int smallest = 0;
    int weight = 0;
    HFONT made[17] = {};  // by height; the own size is the loader's font
    HFONT Size(int height);
    void Release();
  };
  // Sets the label's font for `text`: its own, or else the largest smaller
  // size at which the wrapped text fits the label's width and the height down
  // to `bottom`; the smallest size when none does.
  void FitText(OVLabelField* label, void* ownFont, FontSizes* sizes, const char* text, int bottom);
  // The message's room ends where an edit field below it begins.
  int MessageBottom() const;
  OVButton* ButtonById(int id) const;
  void PlaceButton(int id, const RECT& rect);
  HWND MainHwnd() const;
  void PostToWindow(UINT message, WPARAM wParam, LPARAM lParam);
  // The edit field's changes on the window's thread.
  void MakeEditField(const MVEditFieldDescription& d);
  void DropEditField();
  // The class library's shutdown that matches Build's init, once.
  void EndBasics();

  // Window events go to the loader's screen handler; the private messages
  // become the handler's calls or the edit field's changes.
  int OnCommand(int code, OVArea* area, int id) override;
  LRESULT OnMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;
  static void CALLBACK OnTimer(HWND hwnd, UINT msg, UINT_PTR id, DWORD time);

  MVLoader* loader_ = nullptr;
  MVMainWidgets w_;
  // The button pictures, kept for the toolkit's painter while buttons exist.
  HBITMAP controls_ = nullptr;
  HBITMAP controlsMask_ = nullptr;
  FontSizes messageSizes_;
  FontSizes statusSizes_;
  bool basicsStarted_ = false;
};

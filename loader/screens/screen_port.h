#pragma once
#include <cstdint>

#include "core/object/ov_string.h"

class MVDownloadFile;
class MVLoader;

// Command ids of the loader's buttons and edit field.
// The screen's event codes besides a command (1): the session ends.
inline constexpr int kSessionEndEvent = 7;
inline constexpr int kCancelButtonId = 1002;  // Cancel / No / OK at the end
inline constexpr int kOkButtonId = 1005;      // OK / Yes
inline constexpr int kEditFieldId = 1006;
// Commands of the install flow's buttons; 2000 opens the folder browser.
inline constexpr int kFirstInstallCommand = 2000;
inline constexpr int kBrowseCommand = 2000;
inline constexpr int kLastInstallCommand = 2010;

// Build's result when it failed and has shown why.
inline constexpr int kScreenFailureShown = -1;

// What an edit field is for; a screen with a window gives each its place and
// its font.
enum class MVEditFieldRole {
  kAnswer,  // one line for the answer to a question, in the message's font
  kReadme,  // the read-me beside the consent question: read-only, many lines
};

// What ShowEditField creates.
struct MVEditFieldDescription {
  MVEditFieldRole role = MVEditFieldRole::kAnswer;
  OVString* text = nullptr;  // initial text
  int maxLength = -1;        // -1: no limit
};

// Where the OK and Cancel buttons stand: a question's two answers, OK above
// Cancel, or Cancel alone in OK's place.
enum class MVButtonLayout { kQuestion, kSingle };

// What one turn of the primary thread's pump found.
enum class MVPumped {
  kNothing,       // nothing was waiting
  kHandled,       // one request or window event was handled
  kExitQuestion,  // the exit question was asked for: the run flow starts it
};

// The one way from the loader's stages to the user. The loader's screen
// operations (MVLoader::SetMessage and friends, Ask) keep the state and the
// order of changes and call these element operations; the main screen on the
// window toolkit, the console screen and the scripted screen of the tests
// implement them. So the texts and their order are the same behind all three.
//
// Element operations are called with the loader's lock held, from any thread
// of the run; ShowEditField and RemoveEditField come without the lock and
// return once done (a screen with a window thread makes the
// field there). A screen without some element ignores its operations.
//
// The requests for the primary thread (Post...) queue and return; its pump
// (Pump) carries each out there, through the loader's screen handler.
class MVScreen {
 public:
  virtual ~MVScreen() = default;

  // Builds the screen for the loader (the window, its elements, the timer that
  // calls MVLoader::TimerTick once a second). 0, the error code that the
  // entry point reports, or kScreenFailureShown when the screen has told the
  // user itself.
  virtual int Build(MVLoader* loader, void* instance) = 0;
  // Releases what Build made; the loader's destructor calls it once.
  virtual void Destroy() = 0;
  // The progress bar, which exists only from this call on (the install flow
  // makes it, also in a run that installs nothing); before it progress
  // changes show nothing. A screen whose bar always exists ignores it.
  virtual void CreateProgressBar() {}

  // The message, status line and progress bar: text or fraction, and whether
  // the element is shown.
  virtual void SetMessageText(const char* text) = 0;
  virtual void SetMessageVisible(int show) = 0;
  virtual void SetStatusText(const char* text) = 0;
  virtual void SetStatusVisible(int show) = 0;
  virtual void SetProgressFraction(float fraction) = 0;
  virtual void SetProgressVisible(int show) = 0;
  virtual void SetButtonCaption(int id, const char* caption) = 0;
  virtual void ShowButton(int id, int show) = 0;
  virtual void LayOutButtons(MVButtonLayout layout) = 0;
  virtual void AddExtraButton(const char* caption, int id) = 0;
  virtual void RemoveExtraButton() = 0;
  virtual void ShowEditField(const MVEditFieldDescription& description) = 0;
  virtual void RemoveEditField() = 0;
  virtual int HasEditField() = 0;
  virtual OVString EditFieldText() = 0;  // a private copy
  // Replaces the edit field's text (primary thread: the install flow's folder
  // browser puts the chosen directory there).
  virtual void SetEditFieldText(const char* text) = 0;
  // The window that a resource extraction's progress record names (see
  // setup/extract_progress.h: the main window's handle on Windows, an
  // ExtractProgressListener on POSIX), or null when this screen takes no
  // progress within a file (the install flow then moves the bar per file).
  virtual void* ExtractProgressWindow() { return nullptr; }
  // The palette the game receives at the hand-over (the main screen's, which
  // outlives Destroy); null where there is none.
  virtual void* GamePalette() { return nullptr; }

  // Ask has set up its question and now waits (worker thread, no lock held).
  // A screen that answers for the user (the scripted one, a console run told
  // to answer) calls MVLoader::Signal from here or from its message pump.
  virtual void QuestionAsked(const char* question, int yesNo) = 0;

  // Another loader holds this installation directory, and this run ends
  // before it has begun: the window's screen brings that loader's window to
  // the front, the console says so.
  virtual void AnotherLoaderRuns(const char* directory) { (void)directory; }

  // A fatal or warning box; returns when the user has seen it.
  virtual void ShowMessageBox(const char* text, const char* caption) = 0;
  virtual void ScreenSize(int* width, int* height) = 0;

  // Requests for the primary thread, from any thread: the one-second tick's
  // connect count-down and download estimate (of `shown`, nothing when null),
  // the notice that the connection failed, and the exit question.
  virtual void PostConnectCountdown() = 0;
  virtual void PostDownloadEstimate(MVDownloadFile* shown) = 0;
  virtual void PostConnectFailure() = 0;
  virtual void PostExitQuestion() = 0;
  // Primary thread: one turn of the pump, without blocking. A waiting
  // request other than the exit question is carried out here.
  virtual MVPumped Pump() = 0;
};

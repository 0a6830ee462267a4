#pragma once
#include <atomic>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>

#include "loader/screens/queued_screen.h"

// The loader's screen on a terminal (the console program). Messages and
// status lines go to the output; on a terminal the status line and the
// progress bar with the estimate are one line redrawn in place, otherwise
// each new status is a plain line. Questions are answered on the terminal (a
// line from standard input), or all alike by an option for unattended runs;
// when the run waits for its last button and nobody can press it (unattended,
// or standard input at its end), the screen presses it. Ctrl-C (Interrupt())
// is a press of the Cancel button when its question is answered on the
// terminal; otherwise (answers from a pipe or an option) it ends the run as
// the session's end does, and the screen presses the last button itself.
class ConsoleScreen : public MVQueuedScreen {
 public:
  enum class Answer { kAsk, kYes, kNo };
  struct Options {
    Answer answer = Answer::kAsk;
    bool plain = false;  // plain lines even on a terminal
    FILE* out = stdout;
    int input = 0;  // descriptor of the answers
  };

  explicit ConsoleScreen(const Options& options);

  // Async-signal-safe: asks the screen to press Cancel at its next pump.
  static void Interrupt();

  int Build(MVLoader* loader, void* instance) override;
  void Destroy() override;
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
  void CreateProgressBar() override;
  void QuestionAsked(const char* question, int yesNo) override;
  void AnotherLoaderRuns(const char* directory) override;
  void ShowMessageBox(const char* text, const char* caption) override;
  void ScreenSize(int* width, int* height) override;
  MVPumped Pump() override;

 private:
  void EditFieldShown(const MVEditFieldDescription& description, const std::string& text) override;
  // Output, under mutex_.
  void PrintLine(const std::string& line);
  void DrawBar();
  void ClearBar();
  // The primary thread's share of the pump.
  void ReadInput();
  void HandleLine(const std::string& line);
  // A line read before its question (piped answers) answers the next one.
  void FeedPendingLine();
  bool NobodyLeftToAnswer() const {
    return endRequested_ || (inputEnded_ && pendingLines_.empty());
  }
  void PressButton(int id);
  // A stop from outside (Interrupt), seen on the primary thread.
  void Interrupted();
  bool RunWaitsForButton();
  void AnswerQuestion(int button, const char* shown);

  Options options_;
  bool terminal_ = false;
  std::mutex mutex_;
  uint32_t lastTick_ = 0;

  std::string status_;
  bool statusVisible_ = true;
  float progress_ = 0;
  bool progressVisible_ = false;
  bool barShown_ = false;
  std::string lastPrinted_;
  std::string cancelCaption_ = "Cancel";

  bool questionOpen_ = false;
  int questionYesNo_ = 0;
  std::string inputLine_;
  std::deque<std::string> pendingLines_;
  bool inputEnded_ = false;
  bool inputNoticeGiven_ = false;  // where the answers come from, said once
  // The screen pressed the last button itself: the exit question that may
  // follow is answered Yes, as nobody else can.
  bool pressedToEnd_ = false;
  bool waitHandled_ = false;  // the current wait for the last button
  bool endRequested_ = false;  // a stop from outside ended the run
  uint64_t textChanges_ = 0;  // message and status texts shown so far
  uint64_t textChangesAtPress_ = 0;

  static std::atomic<bool> interrupted_;
};

#pragma once
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "loader/screens/queued_screen.h"

// A screen for tests: records every call as one line ("status\tConnecting",
// "button\t1005\tshow\t1", ...), answers each question from a script, and
// queues posted messages until the test's primary loop takes them.
// Thread-safe: the worker, the connect thread and the test thread may call it
// at once.
class ScriptedScreen : public MVQueuedScreen {
 public:
  // One scripted answer: the button id that Ask receives (kOkButtonId,
  // kCancelButtonId), the text typed into the edit field when there is one,
  // and an optional part of the question it expects (a mismatch is recorded as
  // "unexpected question").
  struct Answer {
    int button = kOkButtonId;
    std::string typed;
    std::string expect;
  };

  ScriptedScreen() = default;

  void AddAnswer(Answer answer);
  // Called with each question instead of the script when set (test thread
  // choices such as leaving the question open).
  std::function<void(const std::string& question)> onQuestion;

  // A click on a button, as the window would deliver it (any thread).
  void Click(int buttonId);

  // What was recorded, in order.
  std::vector<std::string> Calls() const;
  // Waits until more than `seen` lines are recorded or the run has ended, at
  // most `timeoutMs`; the number of lines recorded then. For a test thread
  // that acts on what the screen shows.
  size_t WaitForCall(size_t seen, uint32_t timeoutMs) const;
  // Destroy was called: the run is over and a click reaches no loader.
  bool RunEnded() const;
  std::vector<std::string> Questions() const;
  std::string Status() const;
  std::string Message() const;
  float Progress() const;
  std::string Caption(int buttonId) const;
  bool ButtonVisible(int buttonId) const;
  int screenWidth = 800;
  int screenHeight = 600;
  int buildResult = 0;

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

 private:
  struct Button {
    std::string caption;
    bool visible = false;
  };
  void EditFieldShown(const MVEditFieldDescription& description, const std::string& text) override;
  void EditFieldRemoved() override;
  void EditFieldTextSet(const std::string& text) override;
  void Record(std::string line);
  Button& ButtonFor(int id);

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> calls_;
  bool ended_ = false;
  std::vector<std::string> questions_;
  std::deque<Answer> answers_;
  std::string status_;
  std::string message_;
  float progress_ = 0;
  Button cancel_, ok_, extra_;
};

/*
 * Plays both the display and the user in a test. Screen operations become tab-separated lines in
 * calls_, and the latest texts, captions and button states are kept for the getters. A question is
 * answered by a hook or from the front of a queue, whose answer goes back through the loader's
 * Signal. The mutex here is separate from the base class's and not recursive, so methods release
 * it before Record, which locks it again and wakes WaitForCall.
 */
#include "loader/screens/scripted_screen.h"

#include <chrono>

#include "loader/run/mv_loader.h"

void ScriptedScreen::AddAnswer(Answer answer) {
  std::lock_guard<std::mutex> hold(mutex_);
  answers_.push_back(std::move(answer));
}

void ScriptedScreen::Click(int buttonId) {
  // Recorded before the loader is looked up, so a click after Destroy still leaves its line though
  // it reaches no handler.
  Record("click\t" + std::to_string(buttonId));
  // The test's thread: the run may be ending meanwhile.
  WithLoader([buttonId](MVLoader& run) {
    if (run.screenHandler) run.screenHandler->OnCommand(1, nullptr, buttonId);
  });
}

void ScriptedScreen::Record(std::string line) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    calls_.push_back(std::move(line));
  }
  changed_.notify_all();
}

size_t ScriptedScreen::WaitForCall(size_t seen, uint32_t timeoutMs) const {
  std::unique_lock<std::mutex> hold(mutex_);
  // The condition is tested before any waiting: with 3 lines seen and 3 recorded, it waits for a
  // fourth and returns 4, or returns 3 after the timeout. Once the run has ended it returns at
  // once even with nothing new, so a loop should also ask RunEnded.
  changed_.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                    [&] { return calls_.size() > seen || ended_; });
  return calls_.size();
}

bool ScriptedScreen::RunEnded() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return ended_;
}

// An id other than OK and Cancel means the extra button. The caller holds mutex_ while it uses the
// reference.
ScriptedScreen::Button& ScriptedScreen::ButtonFor(int id) {
  if (id == kOkButtonId) return ok_;
  if (id == kCancelButtonId) return cancel_;
  return extra_;
}

std::vector<std::string> ScriptedScreen::Calls() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return calls_;
}

std::vector<std::string> ScriptedScreen::Questions() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return questions_;
}

std::string ScriptedScreen::Status() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return status_;
}

std::string ScriptedScreen::Message() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return message_;
}

float ScriptedScreen::Progress() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return progress_;
}

std::string ScriptedScreen::Caption(int buttonId) const {
  std::lock_guard<std::mutex> hold(mutex_);
  return const_cast<ScriptedScreen*>(this)->ButtonFor(buttonId).caption;
}

bool ScriptedScreen::ButtonVisible(int buttonId) const {
  std::lock_guard<std::mutex> hold(mutex_);
  return const_cast<ScriptedScreen*>(this)->ButtonFor(buttonId).visible;
}

int ScriptedScreen::Build(MVLoader* loader, void* /*instance*/) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // Reset so that one screen can serve several runs in turn; the recorded lines stay.
    ended_ = false;
  }
  Attach(loader);
  Record("build");
  return buildResult;
}

void ScriptedScreen::Destroy() {
  // Waits for clicks under way, so mutex_ must be free here: a click's handler may record lines.
  // ended_ is set before the last line, whose notification wakes WaitForCall.
  Detach();
  {
    std::lock_guard<std::mutex> hold(mutex_);
    ended_ = true;
  }
  Record("destroy");
}

void ScriptedScreen::SetMessageText(const char* text) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    message_ = text;
  }
  Record(std::string("message\t") + text);
}

void ScriptedScreen::SetMessageVisible(int show) {
  if (!show) {
    std::lock_guard<std::mutex> hold(mutex_);
    // Hiding drops the text, so Message is empty until a new one is set; the status text, by
    // contrast, survives being hidden.
    message_.clear();
  }
  Record(std::string("message-visible\t") + (show ? "1" : "0"));
}

void ScriptedScreen::SetStatusText(const char* text) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    status_ = text;
  }
  Record(std::string("status\t") + text);
}

void ScriptedScreen::SetStatusVisible(int show) {
  Record(std::string("status-visible\t") + (show ? "1" : "0"));
}

void ScriptedScreen::SetProgressFraction(float fraction) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    progress_ = fraction;
  }
  // Written with six decimals: 0.5 is recorded as 0.500000.
  Record("progress\t" + std::to_string(fraction));
}

void ScriptedScreen::SetProgressVisible(int show) {
  Record(std::string("progress-visible\t") + (show ? "1" : "0"));
}

void ScriptedScreen::SetButtonCaption(int id, const char* caption) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    ButtonFor(id).caption = caption;
  }
  Record("caption\t" + std::to_string(id) + "\t" + caption);
}

void ScriptedScreen::ShowButton(int id, int show) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    ButtonFor(id).visible = show != 0;
  }
  Record("button\t" + std::to_string(id) + "\t" + (show ? "1" : "0"));
}

void ScriptedScreen::LayOutButtons(MVButtonLayout layout) {
  Record(std::string("buttons\t") + (layout == MVButtonLayout::kQuestion ? "question" : "single"));
}

void ScriptedScreen::AddExtraButton(const char* caption, int id) {
  {
    std::lock_guard<std::mutex> hold(mutex_);
    extra_.caption = caption;
    extra_.visible = true;
  }
  Record("extra\t" + std::to_string(id) + "\t" + caption);
}

void ScriptedScreen::RemoveExtraButton() {
  bool had;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // Read before the reset, so that the removal is recorded only for a button that was showing.
    had = extra_.visible;
    extra_ = Button();
  }
  if (had) Record("extra-removed");
}

void ScriptedScreen::EditFieldShown(const MVEditFieldDescription& description,
                                    const std::string&) {
  Record(std::string("edit\t") +
         (description.role == MVEditFieldRole::kReadme ? "readme" : "answer") + "\t" +
         std::to_string(description.maxLength));
}

void ScriptedScreen::EditFieldRemoved() { Record("edit-removed"); }

void ScriptedScreen::EditFieldTextSet(const std::string& text) { Record("edit-text\t" + text); }

void ScriptedScreen::CreateProgressBar() { Record("progress-bar"); }

void ScriptedScreen::QuestionAsked(const char* question, int yesNo) {
  Answer next;
  bool scripted = false;
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    questions_.emplace_back(question);
    // Copied so that the hook can run without mutex_ and may use this screen's methods. While a
    // hook is set, the scripted answers stay in their queue.
    hook = onQuestion;
    if (!hook && !answers_.empty()) {
      next = answers_.front();
      answers_.pop_front();
      scripted = true;
    }
  }
  // Typed before the question is recorded and the answer signalled, so a test woken by that line
  // and the loader both find the text in the field.
  if (scripted && !next.typed.empty()) TypeIntoEditField(next.typed);
  Record(std::string("question\t") + question + "\t" + std::to_string(yesNo));
  if (hook) {
    hook(question);
    return;
  }
  if (!scripted) return;  // stays open until the run ends or the test answers
  // A mismatch adds a line but does not hold back the answer.
  if (!next.expect.empty() && std::string(question).find(next.expect) == std::string::npos)
    Record("unexpected question\t" + std::string(question));
  if (MVLoader* run = loader()) run->Signal(next.button);
}

void ScriptedScreen::AnotherLoaderRuns(const char* directory) {
  Record(std::string("another loader\t") + directory);
}

void ScriptedScreen::ShowMessageBox(const char* text, const char* caption) {
  Record(std::string("box\t") + caption + "\t" + text);
}

void ScriptedScreen::ScreenSize(int* width, int* height) {
  *width = screenWidth;
  *height = screenHeight;
}

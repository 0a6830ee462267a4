#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>

#include "loader/run/mv_loader.h"
#include "loader/screens/console_screen.h"
#include "os/time.h"

std::atomic<bool> ConsoleScreen::interrupted_{false};

namespace {

constexpr int kBarCells = 24;

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string Trim(const std::string& text) {
  size_t a = text.find_first_not_of(" \t\r");
  if (a == std::string::npos) return "";
  size_t b = text.find_last_not_of(" \t\r");
  return text.substr(a, b - a + 1);
}

}  // namespace

ConsoleScreen::ConsoleScreen(const Options& options) : options_(options) {
  terminal_ = !options_.plain && isatty(fileno(options_.out));
}

void ConsoleScreen::Interrupt() { interrupted_ = true; }

int ConsoleScreen::Build(MVLoader* loader, void* /*instance*/) {
  Attach(loader);
  std::lock_guard<std::mutex> hold(mutex_);
  lastTick_ = os::tickCount();
  return 0;
}

void ConsoleScreen::Destroy() {
  std::lock_guard<std::mutex> hold(mutex_);
  ClearBar();
  std::fflush(options_.out);
}

void ConsoleScreen::ClearBar() {
  if (!barShown_) return;
  std::fputs("\r\033[K", options_.out);
  barShown_ = false;
}

void ConsoleScreen::DrawBar() {
  if (!terminal_) return;
  int width = 80;
  winsize size{};
  if (ioctl(fileno(options_.out), TIOCGWINSZ, &size) == 0 && size.ws_col > 20) width = size.ws_col;
  std::string line;
  if (progressVisible_) {
    float f = std::clamp(progress_, 0.0f, 1.0f);
    int filled = static_cast<int>(std::lround(f * kBarCells));
    line = "[" + std::string(filled, '#') + std::string(kBarCells - filled, '-') + "] ";
    std::string percent = std::to_string(static_cast<int>(std::lround(f * 100))) + "%";
    line += std::string(4 - std::min<size_t>(4, percent.size()), ' ') + percent + "  ";
  }
  if (statusVisible_) line += status_;
  if (static_cast<int>(line.size()) > width - 1) line.resize(width - 1);
  std::fputs("\r\033[K", options_.out);
  std::fputs(line.c_str(), options_.out);
  std::fflush(options_.out);
  barShown_ = !line.empty();
}

void ConsoleScreen::PrintLine(const std::string& line) {
  ClearBar();
  std::fprintf(options_.out, "%s\n", line.c_str());
  lastPrinted_ = line;
  if (terminal_) {
    DrawBar();
  } else {
    std::fflush(options_.out);
  }
}

void ConsoleScreen::SetMessageText(const char* text) {
  std::lock_guard<std::mutex> hold(mutex_);
  ++textChanges_;
  if (*text && lastPrinted_ != std::string("* ") + text) PrintLine(std::string("* ") + text);
}

void ConsoleScreen::SetMessageVisible(int /*show*/) {}

void ConsoleScreen::SetStatusText(const char* text) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (status_ == text && (terminal_ || !statusVisible_)) return;
  bool changed = status_ != text;
  status_ = text;
  if (changed) ++textChanges_;
  if (terminal_) {
    DrawBar();
  } else if (changed && statusVisible_ && *text) {
    PrintLine(status_);
  }
}

void ConsoleScreen::SetStatusVisible(int show) {
  std::lock_guard<std::mutex> hold(mutex_);
  statusVisible_ = show != 0;
  DrawBar();
}

void ConsoleScreen::SetProgressFraction(float fraction) {
  std::lock_guard<std::mutex> hold(mutex_);
  progress_ = fraction;
  DrawBar();
}

void ConsoleScreen::SetProgressVisible(int show) {
  std::lock_guard<std::mutex> hold(mutex_);
  progressVisible_ = show != 0;
  DrawBar();
}

void ConsoleScreen::SetButtonCaption(int id, const char* caption) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (id == kCancelButtonId) cancelCaption_ = caption;
}

void ConsoleScreen::ShowButton(int, int) {}
void ConsoleScreen::LayOutButtons(MVButtonLayout) {}
void ConsoleScreen::AddExtraButton(const char*, int) {}
void ConsoleScreen::RemoveExtraButton() {}

// A read-only field (the read-me) is only something to read.
void ConsoleScreen::EditFieldShown(const MVEditFieldDescription& description,
                                   const std::string& text) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (description.role == MVEditFieldRole::kReadme && !text.empty()) PrintLine(text);
}

// The bar is drawn whenever it is shown.
void ConsoleScreen::CreateProgressBar() {}

void ConsoleScreen::AnswerQuestion(int button, const char* shown) {
  MVLoader* loader;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    questionOpen_ = false;
    PrintLine(std::string("  -> ") + shown);
  }
  loader = this->loader();
  if (loader) loader->Signal(button);
}

void ConsoleScreen::QuestionAsked(const char* question, int yesNo) {
  int button = 0;
  const char* shown = nullptr;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    questionOpen_ = true;
    questionYesNo_ = yesNo & 1;
    bool yes = questionYesNo_ != 0;
    std::string prompt = std::string("? ") + question;
    if (options_.answer == Answer::kAsk && !inputNoticeGiven_ && !isatty(options_.input)) {
      inputNoticeGiven_ = true;
      ClearBar();
      std::fputs(
          "morvane: standard input is not a terminal: questions are answered from it, and No "
          "once it has ended; --answer yes or --answer no answers them all\n",
          stderr);
    }
    if (pressedToEnd_) {
      pressedToEnd_ = false;
      button = kOkButtonId;
    } else if (options_.answer == Answer::kYes) {
      button = kOkButtonId;
    } else if (options_.answer == Answer::kNo || NobodyLeftToAnswer()) {
      button = kCancelButtonId;
    } else if (HasEditField()) {
      prompt += " [" + std::string(EditFieldText().GetCString()) + "] (Enter keeps it, c cancels)";
    } else {
      prompt += yes ? " [y/n]" : " [Enter = OK, c = Cancel]";
    }
    PrintLine(prompt);
    if (button) shown = button == kOkButtonId ? (yes ? "Yes" : "OK") : (yes ? "No" : "Cancel");
  }
  if (button) AnswerQuestion(button, shown);
}

void ConsoleScreen::AnotherLoaderRuns(const char* directory) {
  std::lock_guard<std::mutex> hold(mutex_);
  std::fprintf(stderr, "morvane: another loader is running in %s; this one ends\n", directory);
}

void ConsoleScreen::ShowMessageBox(const char* text, const char* caption) {
  std::lock_guard<std::mutex> hold(mutex_);
  ClearBar();
  std::fprintf(stderr, "%s: %s\n", caption, text);
  if (terminal_) DrawBar();
}

void ConsoleScreen::ScreenSize(int* width, int* height) {
  // A terminal has no resolution to warn about.
  *width = 800;
  *height = 600;
}

void ConsoleScreen::Interrupted() {
  if (options_.answer == Answer::kAsk && isatty(options_.input)) {
    PressButton(kCancelButtonId);
    return;
  }
  // Nobody at the terminal answers the exit question that Cancel asks, and
  // a stop from outside must end the run: it ends as at the session's end.
  {
    std::lock_guard<std::mutex> hold(mutex_);
    endRequested_ = true;
  }
  if (loader() && loader()->screenHandler)
    loader()->screenHandler->OnCommand(kSessionEndEvent, nullptr, 0);
}

void ConsoleScreen::PressButton(int id) {
  if (loader() && loader()->screenHandler) loader()->screenHandler->OnCommand(1, nullptr, id);
}

bool ConsoleScreen::RunWaitsForButton() {
  if (!loader() || loader()->IsDone() || loader()->questionPending) return false;
  os::Thread* worker = loader()->workerThread.load();
  return !worker || !worker->running();
}

void ConsoleScreen::HandleLine(const std::string& raw) {
  std::string line = Trim(raw);
  std::string word = Lower(line);
  bool open;
  bool yesNo;
  bool edit;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    open = questionOpen_;
    yesNo = questionYesNo_ != 0;
  }
  edit = HasEditField() != 0;
  if (open) {
    if (edit && !yesNo) {
      if (word == "c" || word == "cancel") return AnswerQuestion(kCancelButtonId, "Cancel");
      if (!line.empty()) TypeIntoEditField(line);
      return AnswerQuestion(kOkButtonId, "OK");
    }
    if (word == "y" || word == "yes" || (!yesNo && (word.empty() || word == "ok")))
      return AnswerQuestion(kOkButtonId, yesNo ? "Yes" : "OK");
    if (word == "n" || word == "no" || (!yesNo && (word == "c" || word == "cancel")))
      return AnswerQuestion(kCancelButtonId, yesNo ? "No" : "Cancel");
    std::lock_guard<std::mutex> hold(mutex_);
    PrintLine(yesNo ? "  please answer y or n"
                    : "  please press Enter for OK or type c for Cancel");
    return;
  }
  if (RunWaitsForButton() || word == "c" || word == "cancel") {
    PressButton(kCancelButtonId);
    return;
  }
  std::lock_guard<std::mutex> hold(mutex_);
  pendingLines_.push_back(raw);
}

void ConsoleScreen::FeedPendingLine() {
  std::string line;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (pendingLines_.empty() || !questionOpen_) return;
    line = pendingLines_.front();
    pendingLines_.pop_front();
  }
  HandleLine(line);
}

void ConsoleScreen::ReadInput() {
  if (inputEnded_) return;
  // Piped answers are read one line at a time, when one is wanted: what
  // follows stays in the pipe for a loader that takes this program's place.
  bool piped = !isatty(options_.input);
  if (piped) {
    std::lock_guard<std::mutex> hold(mutex_);
    if (!questionOpen_ && !RunWaitsForButton()) return;
  }
  pollfd p{options_.input, POLLIN, 0};
  while (poll(&p, 1, 0) == 1 && (p.revents & (POLLIN | POLLHUP | POLLERR))) {
    char buffer[256];
    ssize_t n = read(options_.input, buffer, piped ? 1 : sizeof buffer);
    if (n <= 0) {
      bool open;
      {
        std::lock_guard<std::mutex> hold(mutex_);
        inputEnded_ = true;
        // A wait told "(press Enter ...)" before the end was seen is pressed
        // on the next look, as any wait after the end is.
        waitHandled_ = false;
        open = questionOpen_ && pendingLines_.empty();
      }
      // Nobody is left to answer.
      if (open) AnswerQuestion(kCancelButtonId, questionYesNo_ ? "No" : "Cancel");
      return;
    }
    inputLine_.append(buffer, static_cast<size_t>(n));
    size_t end;
    bool handled = false;
    while ((end = inputLine_.find('\n')) != std::string::npos) {
      std::string line = inputLine_.substr(0, end);
      inputLine_.erase(0, end + 1);
      HandleLine(line);
      handled = true;
    }
    if (piped && handled) return;
  }
}

MVPumped ConsoleScreen::Pump() {
  if (!loader()) return MVPumped::kNothing;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // A question that ended without an answer from here (the run ended).
    if (questionOpen_ && !loader()->questionPending) questionOpen_ = false;
  }
  if (interrupted_.exchange(false)) Interrupted();
  ReadInput();
  FeedPendingLine();
  uint32_t now = os::tickCount();
  if (now - lastTick_ >= 1000) {
    lastTick_ = now;
    loader()->TimerTick();
  }
  bool waits = RunWaitsForButton();
  bool press = false;
  {
    std::lock_guard<std::mutex> hold(mutex_);
    // A new end message after a press is a new wait.
    if (!waits || textChanges_ != textChangesAtPress_) waitHandled_ = false;
    if (waits && !waitHandled_) {
      textChangesAtPress_ = textChanges_;
      // Once per wait: a press may bring the next end message.
      waitHandled_ = true;
      if (!pendingLines_.empty()) {
        // A line read ahead presses it, as Enter would.
        pendingLines_.pop_front();
        press = true;
      } else if (options_.answer != Answer::kAsk || inputEnded_ || endRequested_) {
        pressedToEnd_ = true;
        press = true;
      } else {
        PrintLine("(press Enter for " + cancelCaption_ + ")");
      }
    }
  }
  if (press) PressButton(kCancelButtonId);
  return MVQueuedScreen::Pump();
}

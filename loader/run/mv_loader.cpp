#include "loader/run/mv_loader.h"

#include "carddb/mv_database.h"
#include "core/base/debug_log.h"
#include "core/files/file_utils.h"
#include "core/object/ov_object_array.h"
#include "net/cs.h"
#include "os/process.h"
#include "os/time.h"

namespace {
// How deep the calling thread holds the loader's lock through Guard.
thread_local int tlsLockDepth = 0;
constexpr uint32_t kWaitSliceMs = 20;

// Whether the run's worker is still running, looked at under the lock: the
// primary thread clears workerThread under it before it deletes the worker.
bool WorkerRuns(MVLoader* loader) {
  MVLoader::Guard guard(loader);
  os::Thread* worker = loader->workerThread.load();
  return worker && worker->running();
}
}  // namespace

// A thread that already holds the lock skips the safe point: resting there would keep the lock
// from the other threads for the whole pause. The outermost Guard rests before it takes the lock.
// A stop request does not hold the thread back; it gets the lock and the caller carries on to its
// own stop check.
MVLoader::Guard::Guard(MVLoader* loader) : loader_(loader) {
  if (tlsLockDepth > 0) {
    loader_->lock.lock();
    ++tlsLockDepth;
    return;
  }
  for (;;) {
    os::Thread::safePoint();
    loader_->lock.lock();
    // A pause asked for while we waited for the lock: obey it outside the lock.
    if (!os::Thread::pausePending() || os::Thread::stopRequested()) break;
    loader_->lock.unlock();
  }
  ++tlsLockDepth;
}

MVLoader::Guard::~Guard() {
  --tlsLockDepth;
  loader_->lock.unlock();
}

MVLoader::MVLoader(MVThreadStarter* connectThreadStarter)
    : connections(this, connectThreadStarter), screenHandler(new MVScreenHandler(this)) {}

MVLoader::~MVLoader() {
  delete exitQuestionThread;  // waits for it; its question ends on the done event
  exitQuestionThread = nullptr;
  if (screen) screen->Destroy();
  delete readmeText;
  delete screenHandler;
  connections.Disconnect(cs::kServerMain);
  connections.Disconnect(cs::kServerMedia);
  connections.Disconnect(cs::kServerExecutables);
  csShutdown(0);
  if (!noCompression) csDisableCompression();
}

std::string MVLoader::RunningProgramPath() const {
  return programPath.GetLength() > 0 ? std::string(programPath.GetCString())
                                     : os::modulePath(nullptr);
}

OVString MVLoader::ProgramFileName() const {
  std::string path = RunningProgramPath();
  size_t cut = path.find_last_of("\\/");
  return OVString(cut == std::string::npos ? path.c_str() : path.c_str() + cut + 1);
}

OVString MVLoader::LoaderDirectory() const {
  if (loaderDirectory.GetLength() > 0) return OVString(loaderDirectory.GetCString());
  return GetModuleDirectory(instance);
}

// The text is remembered even without a screen, so GetMessage can return it later. Null or empty
// text hides the message line instead of showing a blank one.
void MVLoader::SetMessage(const char* text) {
  Guard guard(this);
  message = OVString(text);
  if (!screen) return;
  if (!text || !*text) {
    screen->SetMessageVisible(0);
    return;
  }
  screen->SetMessageVisible(1);
  screen->SetMessageText(text);
}

void MVLoader::SetStatus(const char* text) {
  Guard guard(this);
  if (!screen) return;
  screen->SetStatusVisible(1);
  screen->SetStatusText(text ? text : "");
}

void MVLoader::SetProgress(float fraction) {
  Guard guard(this);
  if (!screen) return;
  screen->SetProgressVisible(1);
  screen->SetProgressFraction(fraction);
}

void MVLoader::SetCancelCaption(const char* text) {
  Guard guard(this);
  if (screen) screen->SetButtonCaption(kCancelButtonId, text ? text : "");
}

void MVLoader::ShowCancelButton(int show) {
  Guard guard(this);
  if (screen) screen->ShowButton(kCancelButtonId, show);
}

void MVLoader::ShowOkButton(int show) {
  Guard guard(this);
  if (screen) screen->ShowButton(kOkButtonId, show);
}

void MVLoader::AddExtraButton(const char* caption, int id) {
  if (screen) screen->AddExtraButton(caption ? caption : "", id);
}

void MVLoader::RemoveExtraButton() {
  if (screen) screen->RemoveExtraButton();
}

int MVLoader::Ask(const char* question, OVString* editText, int yesNo, const char* extraCaption,
                  int extraId) {
  int savedMode = timerMode.exchange(-1);
  {
    Guard guard(this);
    if (screen) {
      screen->SetProgressVisible(0);
      screen->SetStatusVisible(0);
      bool yes = (yesNo & 1) != 0;
      screen->SetButtonCaption(kOkButtonId, yes ? "Yes" : "OK");
      screen->SetButtonCaption(kCancelButtonId, yes ? "No" : "Cancel");
      screen->LayOutButtons(MVButtonLayout::kQuestion);
      screen->ShowButton(kOkButtonId, 1);
      screen->ShowButton(kCancelButtonId, 1);
    }
  }
  MVEditFieldDescription field;
  if (editText && screen) {
    {
      Guard guard(this);
      screen->SetMessageText("");
    }
    if (screen->HasEditField()) screen->RemoveEditField();
    field.role = MVEditFieldRole::kAnswer;
    field.text = editText;
    field.maxLength = 260;
    screen->ShowEditField(field);
  }
  {
    Guard guard(this);
    SetMessage(question);
    if (extraCaption) AddExtraButton(extraCaption, extraId);
  }
  // The answer is reset before the question counts as pending, so that a
  // click arriving in between is not lost.
  answerEvent.reset();
  answer = -1;
  questionPending = 1;
  if (screen) screen->QuestionAsked(question ? question : "", yesNo);
  os::Event* events[] = {&answerEvent, &doneEvent, &cancelEvent};
  int which = WaitForEvents(events, 3, os::kInfinite);
  questionPending = 0;
  if (which == 0 || which == 2) {
    {
      Guard guard(this);
      if (screen) {
        screen->ShowButton(kOkButtonId, 0);
        SetMessage("");
        screen->ShowButton(kCancelButtonId, 0);
        screen->LayOutButtons(MVButtonLayout::kSingle);
        screen->SetButtonCaption(kCancelButtonId, "Cancel");
        if (!keepCancelHidden) screen->ShowButton(kCancelButtonId, 1);
        RemoveExtraButton();
      }
    }
    if (screen && screen->HasEditField()) {
      if (answer == kOkButtonId && editText) *editText = screen->EditFieldText();
      screen->RemoveEditField();
    }
    {
      Guard guard(this);
      if (screen) {
        screen->SetProgressVisible(1);
        screen->SetStatusVisible(1);
      }
    }
  }
  timerMode = savedMode;
  return answer == kOkButtonId ? 1 : 0;
}

void MVLoader::Signal(int code) {
  if (questionPending) {
    answer = code;
    answerEvent.set();
    return;
  }
  if (workerThread.load() && code != 1 && !final) {
    if (screen) screen->PostExitQuestion();
    return;
  }
  if (code != 0) {
    doneEvent.set();
  } else {
    doneEvent.reset();
  }
}

void MVLoader::EndForSession() {
  constexpr uint32_t kWorkerEndWaitMs = 3000;
  constexpr uint32_t kWorkerLookMs = 10;
  DebugLog("The session ends: the run is cancelled");
  final = 1;
  cancelEvent.set();
  // The primary thread may end and delete the worker meanwhile.
  const uint32_t start = os::tickCount();
  while (WorkerRuns(this) && os::tickCount() - start < kWorkerEndWaitMs) os::sleep(kWorkerLookMs);
  doneEvent.set();
}

int MVLoader::IsDone() const { return doneEvent.isSet() ? 1 : 0; }

// Gives 1 when the file exists, opens and has its required elements; a missing file is answered
// before a database object is made for it.
int MVLoader::DatabaseIsValid() {
  OVString name("MVCards.mvd");
  OVString path = JoinPath(LoaderDirectory(), &name);
  if (!FileExists(path.GetCString())) return 0;
  MVDatabase database(&path);
  if (database.Open() != 0) return 0;
  return database.CheckRequiredElements() == 0 ? 1 : 0;
}

void MVLoader::SetReportText(const char* text) {
  OVString copy(text);
  Guard guard(this);
  reportText = copy;
}

OVString MVLoader::GetReportText() {
  Guard guard(this);
  // Built from the characters while the lock is held, so the caller gets a buffer of its own.
  return OVString(reportText.GetCString(), reportText.GetLength());
}

OVString MVLoader::GetMessage() {
  Guard guard(this);
  return OVString(message.GetCString(), message.GetLength());
}

int MVLoader::WaitForEvents(os::Event* const* events, int count, uint32_t milliseconds) {
  uint32_t waited = 0;
  for (;;) {
    if (!os::Thread::safePoint()) return -2;
    uint32_t slice = kWaitSliceMs;
    if (milliseconds != os::kInfinite && milliseconds - waited < slice)
      slice = milliseconds - waited;
    const uint32_t begin = os::tickCount();
    int which = os::Event::waitAny(events, count, slice);
    if (which >= 0) return which;
    if (milliseconds != os::kInfinite) {
      // The slice as long as it took; a pause at the safe point does not count.
      waited += os::tookAtLeast(begin, slice);
      if (waited >= milliseconds) return -1;
    }
  }
}

void MVLoader::TimerTick() {
  if (!screen) return;
  switch (timerMode.load()) {
    case 0:
      screen->PostConnectCountdown();
      break;
    case 1: {
      MVDownloadFile* record = nullptr;
      {
        Guard guard(this);
        if (downloads) record = downloads->CurrentDownload();
      }
      screen->PostDownloadEstimate(record);
      break;
    }
    default:
      break;
  }
}

bool MVLoader::RequiredFilesPending() {
  Guard guard(this);
  return downloads && downloads->RequiredFilesPending();
}

void MVLoader::ShowDownloadEstimate(MVDownloadFile* record) {
  Guard guard(this);
  // A tick may come after its download ended: only the one under way is shown.
  if (downloads && record && downloads->CurrentDownload() == record)
    downloads->ShowDownloadEstimate(record);
}

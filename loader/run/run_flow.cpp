#include "loader/run/run_flow.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <string>

#include "core/base/debug_log.h"
#include "core/base/string_format.h"
#include "core/files/file_utils.h"
#include "loader/run/directory_lock.h"
#include "loader/run/mv_loader.h"
#include "loader/stages/program_update.h"
#include "net/cs.h"
#include "os/error.h"
#include "os/file.h"
#include "os/path.h"
#include "os/process.h"
#include "os/time.h"

namespace {
// The run under way, for the system's session-end call. That call comes on
// a thread of its own (a console's control handler) and uses the loader
// under the lock, which the run takes to clear this before it destroys the
// loader.
std::mutex runningLock;
MVLoader* runningLoader = nullptr;

void SetRunningLoader(MVLoader* loader) {
  std::lock_guard<std::mutex> hold(runningLock);
  runningLoader = loader;
}
}  // namespace

void EndRunForSession() {
  std::lock_guard<std::mutex> hold(runningLock);
  if (runningLoader) runningLoader->EndForSession();
}

namespace {

constexpr const char* kFatal = "Fatal Error";

// How long the end of a run waits for the worker before it asks it to stop,
// and the slice between two looks at the window's messages meanwhile.
constexpr uint32_t kWorkerEndMs = 1000;
constexpr uint32_t kPumpSliceMs = 10;

// The settings of the run under way, for the worker's start of an installed
// loader.
const MVRunSettings* runSettings = nullptr;

std::string Join(const OVString& directory, const char* name) {
  OVString leaf(name);
  return JoinPath(OVString(directory.GetCString()), &leaf).GetCString();
}

// How long a left-over loader copy that is still in use is tried again: the
// program that started this one may be ending and still hold its file.
constexpr uint32_t kOldCopyWaitMs = 3000;
constexpr uint32_t kOldCopyRetryMs = 100;
// The "_%d" variants a self-update may make beside Morvane.old.
constexpr int kOldCopyVariants = 9;

bool SameFile(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// What a self-update leaves behind: Morvane.old (the copy that fetched the new
// loader) and its "_%d" variants (the old loader moved aside while that copy
// ran). Each is deleted, waiting a little while it is still in use; the
// running program's own file is left alone (the copy runs as Morvane.old).
void DeleteOldLoaderCopies(const OVString& directory, const std::string& copy) {
  const std::string self = os::modulePath(nullptr);
  const std::string base = Join(directory, "Morvane.old");
  for (int n = -1; n <= kOldCopyVariants; ++n) {
    // -1: the copy that installed this loader, whatever its name.
    const std::string path = n < 0 ? copy : n == 0 ? base : base + "_" + std::to_string(n);
    if (path.empty() || SameFile(path, self)) continue;
    const uint32_t start = os::tickCount();
    while (!os::deleteFile(path.c_str()) && FileExists(path.c_str()) &&
           os::tickCount() - start < kOldCopyWaitMs) {
      os::sleep(kOldCopyRetryMs);
    }
  }
}

// The primary thread's message loop, left when the run is over. True when a
// fatal end message was shown.
class MessageLoop {
 public:
  explicit MessageLoop(MVLoader* loader) : loader_(loader) {}
  bool Run();

 private:
  void StartExitQuestion();
  void EndWorker();
  // Waits up to `milliseconds` for the thread to end while the window keeps
  // answering; true once it has ended.
  bool WaitPumping(os::Thread* thread, uint32_t milliseconds);
  // Shows an end message and waits for the button; false when the loop is to
  // be left instead.
  bool HoldForEndMessage();

  MVLoader* loader_;
  bool fatalShown_ = false;
};

void MessageLoop::StartExitQuestion() {
  // A question that is still on its way or open makes a second one needless.
  if (loader_->exitQuestionThread && loader_->exitQuestionThread->running()) return;
  delete loader_->exitQuestionThread;
  loader_->exitQuestionThread = new os::Thread;
  if (!loader_->exitQuestionThread->start(&ExitQuestionThread, loader_)) {
    DebugLog("Could not start the exit question");
  }
}

bool MessageLoop::WaitPumping(os::Thread* thread, uint32_t milliseconds) {
  const uint32_t start = os::tickCount();
  for (;;) {
    if (thread->wait(kPumpSliceMs)) return true;
    // Paints, ticks and the worker's own messages (its Send waits for them)
    // are handled; an exit question asked for now is needless: the run ends.
    while (loader_->screen->Pump() != MVPumped::kNothing) {
    }
    if (os::tickCount() - start >= milliseconds) return false;
  }
}

void MessageLoop::EndWorker() {
  loader_->cancelEvent.set();
  loader_->timerMode = -1;
  os::Thread* worker = loader_->workerThread.load();
  if (!WaitPumping(worker, kWorkerEndMs)) {
    // It stops at its next safe point, where it holds no lock; its waits on
    // the network and between blocks and items are such points.
    {
      MVLoader::Guard guard(loader_);
      worker->requestStop();
    }
    DebugLog("Worker did not end within %u ms; stopped", kWorkerEndMs);
    if (!WaitPumping(worker, kThreadStopWaitMs)) {
      DebugLog("Worker did not stop within %u ms; the program ends", kThreadStopWaitMs);
      os::endProcessNow(kStuckThreadExitCode);
    }
  }
  {
    MVLoader::Guard guard(loader_);
    loader_->workerThread = nullptr;
  }
  delete worker;
}

bool MessageLoop::HoldForEndMessage() {
  // Nothing was installed, which the player chose and was told: no game to
  // look for.
  if (loader_->installDeclined) return false;
  if (!loader_->noLaunch && !loader_->DatabaseIsValid()) {
    if (loader_->restart) return false;
    if (!loader_->uninstall) {
      loader_->final = 1;
      loader_->Signal(0);
      loader_->SetStatus(
          "You are missing key components of Morvane. Please connect to the Internet and run this "
          "application again to get the components.");
      loader_->SetCancelCaption("OK");
      loader_->ShowCancelButton(1);
    }
    return true;
  }
  if (loader_->restart) return false;
  OVString directory =
      loader_->installDirectory.GetLength() > 0 ? OVString(loader_->installDirectory.GetCString())
                                                : loader_->LoaderDirectory();
  const char* missing = nullptr;
  if (!FileExists(Join(directory, "MVMain.dll").c_str())) {
    missing = "You do not have a valid MVMain.dll. The application will not run.";
  } else if (!FileExists(Join(directory, "MorvaneIM.dll").c_str())) {
    missing = "You do not have a valid MorvaneIM.dll. The application will not run.";
  }
  if (!missing) return false;
  loader_->final = 1;
  loader_->Signal(0);
  loader_->SetStatus("");
  loader_->SetMessage(missing);
  loader_->SetCancelCaption("OK");
  // The message is ended by this button, which an install that stopped after
  // its consent question left hidden.
  loader_->ShowCancelButton(1);
  fatalShown_ = true;
  return true;
}

bool MessageLoop::Run() {
  MVScreen* screen = loader_->screen;
  for (;;) {
    if (screen->Pump() == MVPumped::kExitQuestion) StartExitQuestion();
    if (!loader_->IsDone()) {
      os::sleep(10);
      continue;
    }
    if (!loader_->workerThread.load()) break;
    EndWorker();
    if (!HoldForEndMessage()) break;
    os::sleep(10);
  }
  return fatalShown_;
}

void DestroyLoader(MVLoader** loader) {
  SetRunningLoader(nullptr);
  delete *loader;
  *loader = nullptr;
}

using InitApplicationProc = int (*)(void* module);
using InitInstanceProc = int (*)(void* module, void* palette, const char* commandLine, int show);
using MorvaneMainProc = int (*)();

void MissingExport(MVLoader** loader, const char* name) {
  std::string text =
      std::string("Could not find the procedure ") + name +
      " in MVMain.dll. Make sure the correct MVMain.dll is in the path. If this error "
      "persists, please contact Olvarin";
  (*loader)->screen->ShowMessageBox(text.c_str(), kFatal);
  DestroyLoader(loader);
}

}  // namespace

int MVLoader::ParseCommandLine(const char* line) {
  os::deleteFile("downloaderrors.txt");
  serverName[0] = '\0';
  if (screen) {
    int width = 0, height = 0;
    screen->ScreenSize(&width, &height);
    if (width < 800) {
      screen->ShowMessageBox(
          "Morvane requires a minimum 800x600 SVGA display configuration. This system is running "
          "at a "
          "lower resolution. You may proceed, but certain graphics maybe only partially displayed.",
          "Screen Resolution Warning");
    }
  }
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  for (const char* p = line ? line : ""; *p; ++p) {
    if (p[0] != '/' || !p[1]) continue;
    switch (p[1]) {
      case 'C':
      case 'c': {
        const char* name = p + 2;
        while (blank(*name)) ++name;
        size_t n = 0;
        while (name[n] && !blank(name[n]) && n < sizeof serverName - 1) {
          serverName[n] = name[n];
          ++n;
        }
        serverName[n] = '\0';
        break;
      }
      case 'E':
      case 'e':
        uninstall = 1;
        break;
      case 'R':
      case 'r':
        refreshCards = 1;
        break;
      case 'U':
      case 'u':
        Signal(1);
        break;
      case 'Z':
      case 'z':
        noCompression = 1;
        break;
      default:
        break;
    }
  }
  if (csStartup() != 0) return 1;
  if (!noCompression) csEnableCompression();
  return 0;
}

int RunProgram(const char* programPath, const char* directory, const char* arguments) {
  // The program path is quoted: a directory with blanks would otherwise turn
  // into arguments of the started program.
  std::string commandLine;
  if (arguments && *arguments) {
    std::string program = directory;
    if (program.empty() || !os::isPathSeparator(program.back())) program += os::kPathSeparator;
    commandLine = "\"" + program + "Morvane.exe\" " + arguments;
  }
  return os::startProcess(programPath, commandLine.c_str(), directory) ? 1 : 0;
}

int LaunchGame(MVLoader** loader, void* instance, void* previousInstance, const char* commandLine,
               int showCommand) {
  (void)instance;
  (void)previousInstance;
  // Only the publisher's game runs (with publisher keys built in).
  if (!MVProgramUpdate::GameFilesMatch(**loader)) {
    CloseDebugLog();
    (*loader)->screen->ShowMessageBox((*loader)->GetReportText().GetCString(), kFatal);
    return 1;
  }
  CloseDebugLog();
  // By its full path in the loader directory: a plain name would let the
  // current directory and the search path decide which library runs.
  std::string path = Join((*loader)->LoaderDirectory(), "MVMain.dll");
  os::Library library;
  if (!library.load(path.c_str())) {
    (*loader)->screen->ShowMessageBox(
        "Could not load MVMain.dll. Make sure the .dll is in the same directory as the executable.",
        kFatal);
    return 1;
  }
  void* module = library.handle();
  auto initApplication = reinterpret_cast<InitApplicationProc>(library.symbol("InitApplication"));
  auto initInstance = reinterpret_cast<InitInstanceProc>(library.symbol("InitInstance"));
  auto morvaneMain = reinterpret_cast<MorvaneMainProc>(library.symbol("MorvaneMain"));
  library.release();  // the game library is never unloaded
  if (!initApplication) {
    MissingExport(loader, "InitApplication");
    return 1;
  }
  (*loader)->SetStatus("Initializing variables");
  (*loader)->SetProgress(0.5f);
  initApplication(module);
  (*loader)->SetStatus("Initializing application -- this might take a few moments");
  (*loader)->SetProgress(0.75f);
  if (!initInstance) {
    MissingExport(loader, "InitInstance");
    return 1;
  }
  void* palette = (*loader)->screen ? (*loader)->screen->GamePalette() : nullptr;
  if (initInstance(module, palette, commandLine, showCommand) != 0) return 1;
  if (!morvaneMain) {
    MissingExport(loader, "MorvaneMain");
    return 1;
  }
  DestroyLoader(loader);
  morvaneMain();
  return 0;
}

int StartLoader(MVLoader* loader, MVLoaderStart kind, const char* program, const char* directory) {
  ReleaseDirectoryLock();
  const char* commandLine = loader->commandLine.GetCString();
  if (runSettings && runSettings->startLoader)
    return runSettings->startLoader(kind, program, directory, commandLine);
  return RunProgram(program, directory, commandLine);
}

namespace {

// The run after its start: the screen, the worker and the message loop, then
// the one ending. The loader is destroyed on every way out.
int RunAfterStart(const MVRunSettings& settings, MVLoader* loader, MVRunOutcome* outcome) {
  MVScreen* screen = settings.screen;
  if (!loader->DatabaseIsValid() && loader->IsDone()) {
    loader->connectAllowed = 0;
    loader->final = 1;
    loader->Signal(0);
  }
  bool fatalShown = false;
  if (!loader->IsDone()) {
    int n = screen->Build(loader, settings.instance);
    if (n != 0) {
      if (n != kScreenFailureShown) {
        OVString format("Error %d trying to display main screen. Please contact Olvarin.");
        screen->ShowMessageBox(FormatString(&format, n).GetCString(), kFatal);
      }
      DestroyLoader(&loader);
      CloseDebugLog();
      *outcome = MVRunOutcome::kStartFailed;
      return -1;
    }
    auto* worker = new os::Thread;
    loader->workerThread = worker;
    if (!worker->start(&WorkerMain, loader)) {
      DebugLog("Could not start the worker thread");
      {
        MVLoader::Guard guard(loader);
        loader->workerThread = nullptr;
      }
      delete worker;
      loader->Signal(1);
    }
    fatalShown = MessageLoop(loader).Run();
  }

  if (loader->restart) {
    CloseDebugLog();
    PassSelfUpdateState(loader->successorUpdate);
    if (StartLoader(loader, MVLoaderStart::kNewer, loader->newLoaderPath.GetCString(),
                    loader->LoaderDirectory().GetCString())) {
      *outcome = MVRunOutcome::kRestarted;
    } else {
      OVString format(
          "Could not run the new Morvane.exe (error %d). Rename the Morvane.Old to Morvane.exe and "
          "try "
          "to download the new version again.");
      screen->ShowMessageBox(FormatString(&format, os::lastError()).GetCString(),
                             "Error Running Morvane.exe");
    }
    DestroyLoader(&loader);
    return 0;
  }
  if (!loader->noLaunch && loader->DatabaseIsValid() && !loader->uninstall && !fatalShown) {
    loader->ShowCancelButton(0);
    loader->ShowOkButton(0);
    loader->SetMessage("");
    loader->SetStatus("Loading application");
    loader->SetProgress(0.25f);
    OVString line(loader->commandLine.GetCString());
    if (LaunchGame(&loader, settings.instance, settings.previousInstance, line.GetCString(),
                   settings.showCommand) == 0) {
      *outcome = MVRunOutcome::kHandedOver;
    } else if (loader) {
      DestroyLoader(&loader);
    }
    return 0;
  }
  if (loader->finished)
    *outcome = loader->uninstall ? MVRunOutcome::kUninstalled : MVRunOutcome::kInstalled;
  DestroyLoader(&loader);
  CloseDebugLog();
  return 0;
}

}  // namespace

int RunLoader(const MVRunSettings& settings, MVRunOutcome* outcome) {
  MVRunOutcome ignored;
  if (!outcome) outcome = &ignored;
  *outcome = MVRunOutcome::kEnded;
  // A self-update asks a new loader for its version before it takes over:
  // the answer comes before anything else is touched.
  if (AnswerVersionProbe(settings.commandLine)) return 0;
  MVScreen* screen = settings.screen;
  OpenDebugLog("Debug.log", "Morvane Installer");
  auto* loader = new MVLoader(settings.connectThreadStarter);
  SetRunningLoader(loader);
  loader->screen = screen;
  if (settings.loaderDirectory) loader->loaderDirectory = OVString(settings.loaderDirectory);
  loader->verifier.SetBuiltInKeys(settings.publisherKeys);
  loader->selfUpdate = TakeSelfUpdateState();
  // Before anything in the directory is touched: a second loader there would
  // take the first one's files from under it.
  const std::string directory = loader->LoaderDirectory().GetCString();
  if (!TakeDirectoryLock(directory.c_str())) {
    DebugLog("Another loader is running in %s; this one ends", directory.c_str());
    screen->AnotherLoaderRuns(directory.c_str());
    DestroyLoader(&loader);
    CloseDebugLog();
    *outcome = MVRunOutcome::kAnotherRuns;
    return 0;
  }
  DeleteOldLoaderCopies(loader->LoaderDirectory(),
                        loader->selfUpdate.role == SelfUpdateRole::kSuccessor
                            ? loader->selfUpdate.other
                            : std::string());
  MVProgramUpdate::FinishInterruptedReplacements(loader->LoaderDirectory());
  loader->commandLine = OVString(settings.commandLine ? settings.commandLine : "");

  int result;
  if (loader->ParseCommandLine(loader->commandLine.GetCString()) != 0) {
    screen->ShowMessageBox(
        "Initialization failure. Please contact Olvarin with this error condition.", kFatal);
    DestroyLoader(&loader);
    CloseDebugLog();
    *outcome = MVRunOutcome::kStartFailed;
    result = -1;
  } else {
    runSettings = &settings;
    result = RunAfterStart(settings, loader, outcome);
    runSettings = nullptr;
  }
  ReleaseDirectoryLock();
  return result;
}

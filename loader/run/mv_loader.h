#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/object/ov_string.h"
#include "loader/screens/screen_port.h"
#include "loader/stages/connection_manager.h"
#include "loader/stages/run_limits.h"
#include "loader/stages/self_update.h"
#include "loader/stages/update_verifier.h"
#include "net/protocol_constants.h"
#include "net/request_formats.h"
#include "os/sync.h"
#include "os/thread.h"

class MVDownloadFile;
class MVScreenHandler;
struct ExtractProgress;

// The result of a stage or download that stopped because the run was
// cancelled: it ends the download loop and the worker's remaining stages, and
// is neither a failure to report nor a success.
inline constexpr int kStageCancelled = -100;

// How long a worker or connect thread asked to stop may take to reach its
// next safe point. One that takes longer ends the process (os::endProcessNow,
// with the code of an internal software error): nothing else can end it
// safely, and what a kill leaves behind the next start puts right.
inline constexpr uint32_t kThreadStopWaitMs = 10000;
inline constexpr int kStuckThreadExitCode = 70;

// What the run's other threads ask of the program file update
// (loader/stages/program_update.h) while it runs: the exit question whether a
// required file is still to come, the estimate tick which download is under
// way and what it has done. The stage names itself in MVLoader::downloads
// for its lifetime; both are read and called under MVLoader::lock only.
class MVDownloadWatch {
 public:
  virtual bool RequiredFilesPending() = 0;
  virtual MVDownloadFile* CurrentDownload() const = 0;
  virtual void ShowDownloadEstimate(MVDownloadFile* record) = 0;

 protected:
  ~MVDownloadWatch() = default;
};

// The state of one run of the loader and the screen operations through which
// every stage talks to the user.
//
// Threads: the primary thread (message loop, screen handler, end of run), the
// worker (WorkerMain and every stage), the connect thread and the exit question
// thread. `lock` is recursive and guards the screen and the texts that several
// threads read (reportText, message): those are written and read through the
// locked accessors below, and handed between threads as private copies, never
// as shared string buffers (their reference counts are single-threaded).
// The worker and the connect thread are paused and stopped only at safe points
// (os::Thread): the waits of this class, the screen operations when entered
// without the lock, and the socket layer's waits.
class MVLoader {
 public:
  // `connectThreadStarter` (optional, not owned): the connection manager's.
  explicit MVLoader(MVThreadStarter* connectThreadStarter = nullptr);
  virtual ~MVLoader();
  MVLoader(const MVLoader&) = delete;
  MVLoader& operator=(const MVLoader&) = delete;

  // --- Screen operations (any thread; each takes `lock`) ---------------------
  void SetMessage(const char* text);
  void SetStatus(const char* text);
  void SetProgress(float fraction);
  void SetCancelCaption(const char* text);
  void ShowCancelButton(int show);
  void ShowOkButton(int show);
  // No lock of their own: callers hold it or run before the worker.
  void AddExtraButton(const char* caption, int id);
  void RemoveExtraButton();

  // Worker: a blocking question. Bit 0 of yesNo gives Yes/No, else OK/Cancel.
  // editText (optional) is shown in an edit field and receives its text on OK.
  // 1 for OK or Yes, else 0; 0 at once when the run is cancelled.
  int Ask(const char* question, OVString* editText, int yesNo, const char* extraCaption,
          int extraId);
  // A button press (1002, 1005), the end of the run (1) or taking the end back
  // (0). Only sets events and posts the exit question request: it never
  // touches a download; the worker aborts its own file when it sees the cancel.
  void Signal(int code);
  int IsDone() const;
  // The session ends (log-off, shut-down, the console closed): no question
  // can be answered now. The run is cancelled as by the exit question's Yes
  // and the worker has a moment to drop the file it was fetching; what a
  // stop then leaves, the next start finishes or rolls back. Any thread.
  void EndForSession();
  int DatabaseIsValid();

  // The texts shared between threads, under `lock`; the results are copies.
  void SetReportText(const char* text);
  OVString GetReportText();
  OVString GetMessage();

  // A wait that is a safe point: the first set event's index, -1 after the
  // time-out, -2 when the calling thread is asked to stop.
  static int WaitForEvents(os::Event* const* events, int count, uint32_t milliseconds);

  // --- Run flow (primary thread) ---------------------------------------------
  // 0, or 1 when the socket library cannot be started.
  int ParseCommandLine(const char* commandLine);
  // The one-second tick (primary thread): posts the count-down or the estimate.
  void TimerTick();

  // --- The run's connections (connection_manager.h) -------------------------
  // Opened by the stages that send requests and closed at the end of the run.
  MVConnectionManager connections;

  // --- Install flow (install_flow.cpp) ---------------------------------------
  // Worker. 0 when the program carries no payload (only the progress bar is
  // made), else 1 whatever the outcome: failed, reportText and final tell it.
  // installDir receives the directory, ending with a separator.
  int RunInstall(OVString* installDir);
  // Primary thread: commands 2000 to 2010 (2000 opens the folder browser).
  void OnInstallCommand(int id);
  // Creates the progress bar (any thread; takes `lock`).
  void CreateProgressBar();

  // --- The program update's part in the run ---------------------------------
  // The running program's file name (after the last separator of its path).
  OVString ProgramFileName() const;
  std::string RunningProgramPath() const;
  // This run's part in a self-update (from the run that started it: the run
  // flow deletes the old copies by it, the program update takes its step by
  // it), and what the program update publishes when it sets `restart`: the
  // program the end of this run starts and that program's part.
  SelfUpdateState selfUpdate;
  SelfUpdateState successorUpdate;
  OVString newLoaderPath;
  // The program update while it runs (under `lock`; see MVDownloadWatch).
  MVDownloadWatch* downloads = nullptr;
  // Exit question thread: true while a file still to come is not optional.
  bool RequiredFilesPending();
  // The download estimate of the tick, on the primary thread: `record`'s
  // while it is still the download under way.
  void ShowDownloadEstimate(MVDownloadFile* record);

  // --- Data ------------------------------------------------------------------
  // The publisher's keys and accepted manifest (empty keys: no checks): set
  // at start, accepted by the program update, used by the stages' checks and
  // the hand-over's.
  MVUpdateVerifier verifier;
  int gameFilesVerified = 0;  // the program update's CheckGameFiles held in this run
  OVString reportText;        // write through SetReportText when other threads may read
  OVString commandLine;
  // The directory the install flow installed into (ending with a separator);
  // empty otherwise. The worker writes it; the primary thread reads it once
  // the worker has ended.
  OVString installDirectory;
  OVString* readmeText = nullptr;
  MVScreenHandler* screenHandler = nullptr;
  std::atomic<int> timerMode{-1};  // -1 nothing, 0 count-down, 1 estimate
  os::Event doneEvent;
  std::atomic<int> failed{0};
  int noCompression = 0;  // /Z: the socket layer sends and takes no compressed frames
  int refreshCards = 0;   // /R: the card database upgrade fetches every card again
  // Requests kept in flight by the database stages; 0: the registry's
  // RequestWindow, else the default.
  uint32_t requestWindow = 0;
  std::atomic<int> restart{0};
  std::atomic<int> questionPending{0};
  // The server named on the command line, tried before the built-in hosts.
  char serverName[256] = {};
  os::Event cancelEvent;
  // The connect thread of the attempt under way, which the exit question
  // pauses with the worker; set and cleared by the connection manager.
  std::atomic<os::Thread*> connectThread{nullptr};
  std::atomic<int> noLaunch{0};
  int connectAllowed = 1;
  int keepCancelHidden = 0;
  // The player declined to install: the install flow's text is the run's one
  // message, and the OK under it ends the run.
  std::atomic<int> installDeclined{0};
  // This run's install or uninstall went through, without a failure.
  std::atomic<int> finished{0};
  void* instance = nullptr;
  os::Event answerEvent;
  std::atomic<os::Thread*> workerThread{nullptr};
  os::Thread* exitQuestionThread = nullptr;
  OVString message;
  std::atomic<int> answer{-1};
  std::atomic<int> final{0};
  int uninstall = 0;
  os::RecursiveLock lock;

  // What the run takes from the servers at most, and what it took so far
  // (worker only); the in-process tests lower the limits.
  MVRunBudget budget;

  // The screen port; set before any screen operation, owned by the caller.
  MVScreen* screen = nullptr;
  // The loader directory; empty means the directory of the program file (the
  // in-process tests set one).
  OVString loaderDirectory;
  OVString LoaderDirectory() const;
  // The running program's path; empty means the program file itself (the
  // in-process tests set one).
  OVString programPath;

  // Holds `lock`. Every holder takes it through this guard: a worker or connect
  // thread asked to pause obeys before it first takes the lock (and again just
  // after, when the request came while it waited), so a paused thread neither
  // holds the lock nor changes the screen.
  class Guard {
   public:
    explicit Guard(MVLoader* loader);
    ~Guard();
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;

   private:
    MVLoader* loader_;
  };
};

// Thread entries; the argument is the loader.
int WorkerMain(void* loader);
int ExitQuestionThread(void* loader);

// The screen handler: button commands and the requests the screen's pump
// carries out, turned into calls on the loader (primary thread).
class MVScreenHandler {
 public:
  explicit MVScreenHandler(MVLoader* loader) : loader_(loader) {}
  virtual ~MVScreenHandler() = default;
  // Event code 1 (a command): 1002 and 1005 signal the loader, 2000 to 2010 go
  // to the install flow. Always 1.
  virtual int OnCommand(int code, void* area, int id);
  // The connect count-down, the failure notice, the download estimate of
  // `shown` (nothing when null).
  void OnConnectCountdown();
  void OnConnectFailure();
  void OnDownloadEstimate(MVDownloadFile* shown);
  // A resource extraction's progress within its file.
  void OnExtractProgress(const ExtractProgress& record);

 private:
  MVLoader* loader_;
};

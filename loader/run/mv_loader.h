#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/files/file_utils.h"
#include "core/object/ov_string.h"
#include "loader/screens/screen_port.h"
#include "loader/stages/connection_manager.h"
#include "loader/stages/run_limits.h"
#include "loader/stages/self_update.h"
#include "loader/stages/update_verifier.h"
#include "net/protocol_constants.h"
#include "net/request_formats.h"
#include "os/file.h"
#include "os/sync.h"
#include "os/thread.h"

class OVObjectArray;
class MVDownloadFile;
class MVScreenHandler;
struct ExtractProgress;
namespace cs {
class BlockDownload;
}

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
  // The program update's way to them until it is a stage of its own.
  int Connect(int kind) { return connections.Connect(kind); }
  int Disconnect(int kind) { return connections.Disconnect(kind); }
  int ConnectionOf(int kind) const { return connections.ConnectionOf(kind); }
  const uint8_t* ServerInfoOf(int kind) const { return connections.ServerInfoOf(kind); }

  // --- Install flow (install_flow.cpp) ---------------------------------------
  // Worker. 0 when the program carries no payload (only the progress bar is
  // made), else 1 whatever the outcome: failed, reportText and final tell it.
  // installDir receives the directory, ending with a separator.
  int RunInstall(OVString* installDir);
  // Primary thread: commands 2000 to 2010 (2000 opens the folder browser).
  void OnInstallCommand(int id);
  // Creates the progress bar (any thread; takes `lock`).
  void CreateProgressBar();

  // --- Program file update (program_update.cpp) ------------------------------
  int RequestFileInformation();
  // 0 when every listed file was downloaded, kStageCancelled when cancelled,
  // else the result of the file that stopped.
  int DownloadRequiredFiles();
  // 0 done; 1 stopped (a failure with `failed` set, or the loader itself must
  // restart); kStageCancelled when the run was cancelled (the file's old
  // version is then back in place and nothing partial remains).
  int UpdateProgramFile(MVDownloadFile* file);
  // The next block of `download` into the file's record: bytes received (0
  // or more), -10 when cancelled, or another negative code with the text in
  // reportText.
  int DownloadPacket(MVDownloadFile* file, cs::BlockDownload* download);
  // The stored list of required files: the files of it that exist in
  // `directory` are appended to `list` (OVFileObject, when given) and their
  // version keys added to `total`. 0, or 6 when the list cannot be read.
  int LocalRequiredFiles(OVObjectArray* list, const OVString& directory, int32_t* total);
  // The local total; without a stored list the Main server's list is stored
  // first.
  int32_t RequiredFilesTotal(OVObjectArray* list, const OVString& directory);
  // Retires the files of the stored list that `names` (TAB-separated) no
  // longer holds to their ".del" names, then stores `names`.
  void StoreRequiredFiles(const OVString& names, const OVString& directory);
  // The file reply's entries into downloadList and the stored list; 1 with the
  // text set when a name is no plain file name (nothing is kept then).
  int TakeFileReply(const uint8_t* reply, const OVString& directory);
  // The running program's file name (after the last separator of its path).
  OVString ProgramFileName() const;
  std::string RunningProgramPath() const;
  // This run's part in a self-update (from the run that started it), and
  // the part of the program that the end of this run starts.
  SelfUpdateState selfUpdate;
  SelfUpdateState successorUpdate;
  // At start, before any stage: finishes or rolls back the program file
  // replacements a stopped run left under way and removes its temporaries.
  void FinishInterruptedReplacements();
  // The plain names of the stored list of required files; false when it
  // cannot be read.
  static bool ReadRequiredFileNames(std::vector<std::string>* names);
  // Files found not to be what the loader installed: counted as missing.
  std::vector<std::string> damagedFiles;
  bool IsDamaged(const char* name) const;

  // --- The publisher's manifest (signed_update.cpp); nothing without keys ----
  // Fetches MVManifest.sig from the Executables server and accepts it (keeps
  // it in the loader directory and its serial in the registry). 1 with the
  // text set when it is missing or does not verify.
  int FetchManifest();
  // The server's file list must name exactly the manifest's files (and the
  // manifest), before anything is fetched or retired. 1 with the text set.
  int CheckFileList(const uint8_t* reply);
  // MVMain.dll and MorvaneIM.dll against the accepted manifest; a file that
  // does not match is fetched again once. 1 with the text set when they
  // still do not match (the game is not started then).
  int CheckGameFiles();
  // The same check without the network, for the hand-over (also after /U);
  // false with the text set.
  bool GameFilesMatch();
  // Stops an update the manifest does not vouch for: the player's text, the
  // details in Debug.log, `failed` set. Returns 1.
  int RefuseUnverified(const std::string& why);

  // --- Download progress, disk space, error report (download_progress.cpp) ---
  void ReportError(const char* line);
  int CheckDiskSpace(int32_t bytes, const char* path);
  int BackupFile(MVDownloadFile* record, OVString* directoryOut, OVString* backupPathOut, int move,
                 const char* suffix);
  // The download estimate of the tick, on the primary thread.
  void ShowDownloadEstimate(MVDownloadFile* record);

  // --- Threads ---------------------------------------------------------------
  // True while a file still to come is not optional (exit question text).
  bool RequiredFilesPending();

  // --- Data ------------------------------------------------------------------
  // The publisher's keys and accepted manifest (empty keys: no checks).
  MVUpdateVerifier verifier;
  int gameFilesVerified = 0;  // CheckGameFiles held in this run
  OVString reportText;        // write through SetReportText when other threads may read
  int currentFileIndex = -1;
  OVString commandLine;
  // The directory the install flow installed into (ending with a separator);
  // empty otherwise. The worker writes it; the primary thread reads it once
  // the worker has ended.
  OVString installDirectory;
  OVString* readmeText = nullptr;
  OVString newLoaderPath;
  MVScreenHandler* screenHandler = nullptr;
  OVObjectArray* downloadList = nullptr;
  std::atomic<MVDownloadFile*> currentDownload{nullptr};
  std::atomic<int> timerMode{-1};  // -1 nothing, 0 count-down, 1 estimate
  os::Event doneEvent;
  std::atomic<int> failed{0};
  int noCompression = 0;
  int refreshCards = 0;  // /R: the card database upgrade fetches every card again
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
  int errorsReported = 0;
  os::File errorFile;
  os::Event answerEvent;
  std::atomic<os::Thread*> workerThread{nullptr};
  os::Thread* exitQuestionThread = nullptr;
  OVString message;
  std::atomic<int> answer{-1};
  std::atomic<int> final{0};
  int uninstall = 0;
  std::atomic<MVDownloadFile*> activeDownload{nullptr};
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
  // Asks for the bytes free on the volume of a path (GetFreeDiskSpace); the
  // in-process tests give a figure of their own.
  bool (*freeSpaceQuery)(const char* path, uint64_t* freeBytes) = &GetFreeDiskSpace;
  // Checks a downloaded loader before it takes over (CheckNewLoader); the
  // in-process tests, whose loaders are no programs, give one of their own.
  std::string (*newLoaderCheck)(const std::string& path,
                                const std::string& permissionsFrom) = &CheckNewLoader;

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

#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "core/files/file_utils.h"
#include "core/object/ov_string.h"
#include "loader/run/mv_loader.h"
#include "loader/stages/disk_space.h"
#include "loader/stages/self_update.h"
#include "os/file.h"

class MVConnectionManager;
class MVDownloadFile;
class OVObjectArray;
namespace cs {
class BlockDownload;
}

// Checks a downloaded loader before it takes over (CheckNewLoader): empty
// when it may, else what failed.
using MVNewLoaderCheck = std::string (*)(const std::string& path,
                                         const std::string& permissionsFrom);

// The program file update: the server's list of required files against the
// local ones, the publisher's manifest around it, the download of each file
// marked for it with its progress and error report, and the loader's own
// two-step update. Worker only, except what MVDownloadWatch gives the other
// threads: the stage names itself in the run's `downloads` for its lifetime.
//
// What the rest of the run needs from it is published into the run: `failed`
// and the report text, and for a self-update `restart`, `newLoaderPath` and
// `successorUpdate`; the game files' check for the hand-over in
// `gameFilesVerified`.
class MVProgramUpdate final : public MVDownloadWatch {
 public:
  // Neither is owned; both outlive the stage. The two checks are the real
  // ones unless a test gives its own (its loaders are no programs, its
  // volumes no real ones).
  MVProgramUpdate(MVLoader& run, MVConnectionManager& connections,
                  MVFreeSpaceQuery freeSpaceQuery = &GetFreeDiskSpace,
                  MVNewLoaderCheck newLoaderCheck = &CheckNewLoader);
  ~MVProgramUpdate();
  MVProgramUpdate(const MVProgramUpdate&) = delete;
  MVProgramUpdate& operator=(const MVProgramUpdate&) = delete;

  // --- The list of required files (program_update.cpp) ----------------------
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
  // At start, before any stage: finishes or rolls back the program file
  // replacements a stopped run left under way in `directory` and removes
  // its temporaries.
  static void FinishInterruptedReplacements(const OVString& directory);
  // The plain names of the stored list of required files; false when it
  // cannot be read.
  static bool ReadRequiredFileNames(std::vector<std::string>* names);
  bool IsDamaged(const char* name) const;

  // --- The publisher's manifest (signed_update.cpp); nothing without keys ----
  // Fetches MVManifest.sig from the Executables server and accepts it into
  // the run's verifier (keeps it in the loader directory and its serial in
  // the registry). 1 with the text set when it is missing or does not verify.
  int FetchManifest();
  // The server's file list must name exactly the manifest's files (and the
  // manifest), before anything is fetched or retired. 1 with the text set.
  int CheckFileList(const uint8_t* reply);
  // MVMain.dll and MorvaneIM.dll against the accepted manifest; a file that
  // does not match is fetched again once. 1 with the text set when they
  // still do not match (the game is not started then).
  int CheckGameFiles();
  // The same check without the network, for the hand-over (also after /U,
  // when no stage ran); false with the run's text set.
  static bool GameFilesMatch(MVLoader& run);
  // Stops an update the manifest does not vouch for: the player's text, the
  // details in Debug.log, `failed` set. Returns 1.
  int RefuseUnverified(const std::string& why);

  // --- Download progress, disk space, error report (download_progress.cpp) ---
  void ReportError(const char* line);
  int CheckDiskSpace(int32_t bytes, const char* path);
  int BackupFile(MVDownloadFile* record, OVString* directoryOut, OVString* backupPathOut, int move,
                 const char* suffix);
  // On the primary thread, from the tick.
  void ShowDownloadEstimate(MVDownloadFile* record) override;

  // --- MVDownloadWatch (under the run's lock) --------------------------------
  // True while a file still to come is not optional (exit question text).
  bool RequiredFilesPending() override;
  MVDownloadFile* CurrentDownload() const override { return currentDownload.load(); }

  // A downloaded loader's check (the constructor's); empty when it passes.
  std::string NewLoaderFault(const std::string& path) const;
  MVLoader& run() const { return run_; }
  MVConnectionManager& connections() const { return connections_; }

  // --- Data ------------------------------------------------------------------
  // Files found not to be what the loader installed: counted as missing.
  std::vector<std::string> damagedFiles;
  OVObjectArray* downloadList = nullptr;  // MVDownloadFile records, owned
  int currentFileIndex = -1;
  // The file the estimate shows, and the one being received (the exit
  // question's); worker writes, the other threads read.
  std::atomic<MVDownloadFile*> currentDownload{nullptr};
  std::atomic<MVDownloadFile*> activeDownload{nullptr};
  int errorsReported = 0;  // a line went to downloaderrors.txt (or could not)
  os::File errorFile;

 private:
  MVLoader& run_;
  MVConnectionManager& connections_;
  MVFreeSpaceQuery freeSpaceQuery_;
  MVNewLoaderCheck newLoaderCheck_;
};

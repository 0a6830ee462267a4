// The loader's download progress, disk space test, file backups and the
// download error report.
#include <cstring>
#include <string>

#include "core/base/debug_log.h"
#include "core/base/string_format.h"
#include "core/files/file_utils.h"
#include "core/object/ov_object_array.h"
#include "loader/run/mv_loader.h"
#include "loader/stages/disk_space.h"
#include "loader/stages/estimate_lines.h"
#include "loader/stages/mv_download_file.h"
#include "loader/stages/program_update.h"
#include "os/error.h"
#include "os/file.h"
#include "os/path.h"
#include "os/text.h"

namespace {

constexpr char kErrorReportName[] = "downloaderrors.txt";
constexpr uint32_t kUnreportedLineMs = 10000;

// The file name without its extension (from the last '.'), then the suffix.
OVString BackupName(const OVString& name, const char* suffix) {
  const char* text = name.GetCString();
  const char* dot = strrchr(text, '.');
  OVString backup(text, dot ? static_cast<int32_t>(dot - text) : name.GetLength());
  backup.Append(suffix, static_cast<int32_t>(strlen(suffix)));
  return backup;
}

// How many names a backup may try: the name itself and "_1" to "_31".
constexpr int32_t kBackupNames = 32;

bool SamePath(const std::string& a, const std::string& b) {
  return os::kFileNamesIgnoreCase ? os::compareTextNoCase(a.c_str(), b.c_str()) == 0 : a == b;
}

// The backup path itself when it is free (or could be freed), else the first
// free "_%d" variant: an older backup may be held open, or be a program that
// runs (this one, or the copy that started it), which is never deleted. False
// (`path` the last name tried) when none of kBackupNames is free. `base` is
// a copy: `path` may be the caller's base.
bool FreeBackupPath(OVString base, const std::string& running, const std::string& parent,
                    OVString* path) {
  OVString format("%s_%d");
  for (int32_t n = 0; n < kBackupNames; ++n) {
    *path = n == 0 ? base : FormatString(&format, &base, n);
    std::string name = path->GetCString();
    if (SamePath(name, running) || (!parent.empty() && SamePath(name, parent))) continue;
    os::deleteFile(name.c_str());
    if (!FileExists(name.c_str())) return true;
  }
  return false;
}

}  // namespace

void MVProgramUpdate::ReportError(const char* line) {
  // Every report counts, written or not: the run must not go on to the game
  // as if the files were in order.
  errorsReported = 1;
  if (!errorFile.isOpen()) errorFile.open(kErrorReportName, os::File::Mode::kAppend);
  uint32_t length = static_cast<uint32_t>(strlen(line));
  if (errorFile.isOpen() && errorFile.write(line, length)) return;
  DebugLog("Could not write to %s (error %d): %s", kErrorReportName, os::lastError(), line);
  run_.SetMessage(line);
  os::Event* events[] = {&run_.cancelEvent};
  run_.WaitForEvents(events, 1, kUnreportedLineMs);
}

int MVProgramUpdate::CheckDiskSpace(int32_t bytes, const char* path) {
  return ::CheckDiskSpace(run_, freeSpaceQuery_, bytes, path);
}

int MVProgramUpdate::BackupFile(MVDownloadFile* record, OVString* directoryOut,
                                OVString* backupPathOut, int move, const char* suffix) {
  OVString directory = run_.LoaderDirectory();
  directory.Append(&os::kPathSeparator, 1);
  *directoryOut = directory;
  OVString filePath = directory;
  filePath.Append(&record->path);
  if (!FileExists(filePath.GetCString())) return 1;

  OVString backupPath = directory;
  OVString backupName = BackupName(record->path, suffix);
  backupPath.Append(&backupName);
  const std::string parent =
      run_.selfUpdate.role == SelfUpdateRole::kSuccessor ? run_.selfUpdate.other : std::string();
  bool done = FreeBackupPath(backupPath, run_.RunningProgramPath(), parent, &backupPath);
  if (!done) {
    os::setLastError(os::kErrAlreadyExists);
  } else {
    done = move ? os::moveFileReplace(filePath.GetCString(), backupPath.GetCString())
                : os::copyFile(filePath.GetCString(), backupPath.GetCString(), false);
  }
  if (!done) {
    OVString format("Error %d on %s of %s to %s");
    OVString verb(move ? "move" : "copy");
    run_.SetReportText(
        FormatString(&format, os::lastError(), &verb, &filePath, &backupPath).GetCString());
  }
  *backupPathOut = backupPath;
  return done ? 1 : 0;
}

void MVProgramUpdate::ShowDownloadEstimate(MVDownloadFile* record) {
  if (record == nullptr) return;
  // The worker updates these while the tick reads them; a torn value is shown
  // for one second at most. The path is a text, so it is copied under the lock.
  int32_t received = record->received;
  int32_t size = record->size;
  uint32_t seconds = DownloadRemainingSeconds(received, size, record->packetSize, record->totalMs);
  OVString path = record->CopyPath();
  run_.SetStatus(DownloadEstimateLine(&path, TimeRemainingFromSeconds(seconds)).GetCString());
  run_.SetProgress(size == 0 ? 0.0f : static_cast<float>(static_cast<double>(received) / size));
}

bool MVProgramUpdate::RequiredFilesPending() {
  if (MVDownloadFile* active = activeDownload.load()) return !active->IsOptional();
  if (currentFileIndex == -1 || !downloadList) return false;
  for (int32_t i = currentFileIndex + 1; i < downloadList->GetCount(); ++i) {
    auto* record = static_cast<MVDownloadFile*>(downloadList->Get(i));
    if (record && !record->IsOptional()) return true;
  }
  return false;
}

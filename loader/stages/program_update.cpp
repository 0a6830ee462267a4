// The program file update: the server's list of required files against the
// local ones (a file that is no longer what the loader installed counts as
// missing), the download of each file marked for it beside the old version,
// which stays in place until the new one is complete and moved over it, the
// retirement of files no longer listed, and the loader's own two-step update.
#include "loader/stages/program_update.h"

#include <cstring>
#include <memory>
#include <string>
#include <unordered_set>

#include "core/base/debug_log.h"
#include "core/base/little_endian.h"
#include "core/base/string_format.h"
#include "core/files/file_utils.h"
#include "core/object/ov_object_array.h"
#include "core/object/ov_string_array.h"
#include "core/object/string_buffer_pool.h"
#include "core/pe/ov_file_object.h"
#include "loader/run/mv_loader.h"
#include "loader/stages/download_resume.h"
#include "loader/stages/mv_download_file.h"
#include "loader/stages/program_file_name.h"
#include "loader/stages/program_file_record.h"
#include "loader/stages/program_file_replacement.h"
#include "loader/stages/reconnect.h"
#include "loader/stages/request_window.h"
#include "loader/stages/self_update.h"
#include "net/block_download.h"
#include "net/cs.h"
#include "net/file_requests.h"
#include "net/handshake.h"
#include "net/manifest_format.h"
#include "net/publisher_key.h"
#include "net/request_formats.h"
#include "net/update_manifest.h"
#include "os/error.h"
#include "os/file.h"
#include "os/file_name.h"
#include "os/memory.h"
#include "os/path.h"
#include "os/process.h"
#include "os/socket.h"
#include "os/text.h"
#include "os/thread.h"
#include "os/time.h"
#include "setup/registry_key.h"

namespace {

constexpr char kRequiredFilesValue[] = "RequiredProgramFiles";
// A listed name holds at most a few string records at once (its download
// record's path and backup, the stored list's old and new names, the local
// file object's texts): a list at its limit leaves most of the pool to the
// rest of the run.
constexpr uint32_t kStringRecordsPerListedName = 8;
static_assert(MVRunLimits{}.fileListEntries * kStringRecordsPerListedName <
                  static_cast<uint32_t>(kOVStringPoolCapacity) / 2,
              "a file list at its limit could exhaust the string pool");
constexpr uint32_t kRequiredFilesChars = 5199;  // read into 5200 bytes
constexpr char kLoaderFileName[] = "morvane.exe";
constexpr int kTextSize = 255;

// DownloadPacket's results besides the block size.
constexpr int kPacketCancelled = -10;
constexpr int kPacketCommFailed = -2;
constexpr int kPacketTransportFailed = -3;  // the connection failed; the text is set
constexpr int kPacketTooLong = -4;
constexpr int kPacketEmpty = -5;
constexpr int kPacketWrongFile = -6;
constexpr int kPacketWriteFailed = -7;

bool IsLoaderFile(const char* name) { return os::compareTextNoCase(name, kLoaderFileName) == 0; }

// directory + a separator unless it already ends with one + name.
OVString InDirectory(const OVString& directory, const char* name) {
  OVString path = directory;
  int32_t length = path.GetLength();
  if (length > 0 && !os::isPathSeparator(path.GetCString()[length - 1]) &&
      path.GetCString()[length - 1] != '/') {
    path.Append(&os::kPathSeparator, 1);
  }
  path.Append(name, static_cast<int32_t>(strlen(name)));
  return path;
}

// A name as it may be shown: control characters become '?'.
OVString Printable(const char* name) {
  OVString shown(name);
  char* text = shown.SetLength(shown.GetLength());
  if (text == nullptr) return shown;
  for (int32_t i = 0; text[i]; ++i) {
    if (static_cast<unsigned char>(text[i]) < 0x20 || text[i] == 0x7F) text[i] = '?';
  }
  return shown;
}

// The stored list of required files; false when it cannot be read. A reader
// that only looks (the start-up clean-up) leaves a missing key missing.
bool ReadRequiredFiles(OVStringArray* names, bool createKey = true) {
  RegistryKey key("Olvarin", "Morvane", "1.0", kRequiredFilesValue, 0, "SOFTWARE\\");
  if (!(createKey ? key.OpenKey() : key.OpenExistingKey())) return false;
  char value[kRequiredFilesChars + 1];
  bool read = key.ReadString(value, kRequiredFilesChars) != 0;
  key.CloseKey();
  if (!read) return false;
  OVString text(value);
  return SplitString(&text, '\t', -1, names) == 0;
}

// The names of a file reply checked as one list; false (with the name and
// why) at the first that the rule refuses.
bool CheckReplyNames(const uint8_t* reply, ProgramFileList* list, OVString* badName,
                     ProgramNameFault* fault) {
  uint32_t count = cs::FileReplyCount(reply);
  list->Reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    char name[cs::kFileReplyNameField];
    uint32_t flags = 0;
    cs::GetFileReplyEntry(reply, i, name, &flags);
    *fault = list->Add(name);
    if (*fault != ProgramNameFault::kNone) {
      *badName = Printable(name);
      return false;
    }
  }
  return true;
}

// The names of the files in a directory, each by the key its spellings share:
// one pass over the directory for a whole list.
std::unordered_set<std::string> FilesIn(const OVString& directory) {
  std::unordered_set<std::string> names;
  OVString pattern = InDirectory(directory, "*");
  os::FindFiles find;
  for (bool more = find.first(pattern.GetCString()); more; more = find.next()) {
    if (!find.isDirectory()) names.insert(os::fileNameKey(find.name()));
  }
  return names;
}

void FormatReport(MVLoader* loader, const char* format, const OVFormatArg* args, int count) {
  OVString pattern(format);
  loader->SetReportText(FormatStringArgs(&pattern, args, count).GetCString());
}

template <class... Args>
void Report(MVLoader* loader, const char* format, const Args&... args) {
  const OVFormatArg list[] = {OVFormatArg(args)...};
  FormatReport(loader, format, list, static_cast<int>(sizeof...(Args)));
}

}  // namespace

// ---------------------------------------------------------------------------
// The list of required files

MVProgramUpdate::MVProgramUpdate(MVLoader& run, MVConnectionManager& connections,
                                 MVFreeSpaceQuery freeSpaceQuery, MVNewLoaderCheck newLoaderCheck)
    : run_(run),
      connections_(connections),
      freeSpaceQuery_(freeSpaceQuery),
      newLoaderCheck_(newLoaderCheck) {
  MVLoader::Guard guard(&run_);
  run_.downloads = this;
}

MVProgramUpdate::~MVProgramUpdate() {
  {
    // No tick or exit question asks this stage from here on.
    MVLoader::Guard guard(&run_);
    if (run_.downloads == this) run_.downloads = nullptr;
  }
  delete downloadList;
  errorFile.close();
}

std::string MVProgramUpdate::NewLoaderFault(const std::string& path) const {
  return newLoaderCheck_(path, run_.RunningProgramPath());
}

bool MVProgramUpdate::IsDamaged(const char* name) const {
  for (const std::string& damaged : damagedFiles) {
    if (SameProgramFileName(damaged, name)) return true;
  }
  return false;
}

bool MVProgramUpdate::ReadRequiredFileNames(std::vector<std::string>* names) {
  OVStringArray list;
  if (!ReadRequiredFiles(&list, false)) return false;
  for (int32_t i = 0; i < list.GetCount(); ++i) {
    const char* name = list.Get(i)->GetCString();
    if (IsPlainProgramFileName(name)) names->push_back(name);
  }
  return true;
}

void MVProgramUpdate::FinishInterruptedReplacements(const OVString& directory) {
  std::vector<std::string> listed;
  ReadRequiredFileNames(&listed);
  RecoverProgramFiles(directory.GetCString(), listed);
}

int MVProgramUpdate::LocalRequiredFiles(OVObjectArray* list, const OVString& directory,
                                        int32_t* total) {
  OVStringArray names;
  if (!ReadRequiredFiles(&names)) return 6;
  std::unordered_set<std::string> present = FilesIn(directory);
  std::unordered_set<std::string> counted;
  for (int32_t i = 0; i < names.GetCount(); ++i) {
    const char* stored = names.Get(i)->GetCString();
    std::string name;
    if (CheckProgramFileName(stored, &name) != ProgramNameFault::kNone) {
      // The value is ours, but anyone may have edited it.
      if (*stored)
        DebugLog("Ignoring the required file name \"%s\"", Printable(stored).GetCString());
      continue;
    }
    std::string key = os::fileNameKey(name);
    if (!present.count(key) || !counted.insert(key).second || IsDamaged(name.c_str())) continue;
    OVString path = InDirectory(directory, name.c_str());
    OVFileObject* file = new OVFileObject(path.GetCString());
    file->LoadVersionInfo();
    *total += file->GetVersionKey();
    if (list == nullptr || list->Add(file, nullptr) != 0) delete file;
  }
  return 0;
}

int32_t MVProgramUpdate::RequiredFilesTotal(OVObjectArray* list, const OVString& directory) {
  int32_t total = 0;
  if (LocalRequiredFiles(list, directory, &total) == 0) return total;
  // No stored list: the server's complete list stands in for it.
  uint8_t request[cs::kFileRequestHeaderSize] = {};
  cs::PutFileRequestCount(request, 0);
  uint8_t* reply = nullptr;
  char text[kTextSize + 1];
  if (csRequestFiles(connections_.ConnectionOf(cs::kServerMain), request, &reply, text,
                     kTextSize) == 0) {
    ProgramFileList names(run_.ProgramFileName().GetCString());
    OVString badName;
    ProgramNameFault fault;
    // A list that breaks the name rule is not kept; the file request that
    // follows refuses it with its text.
    if (cs::FileReplyCount(reply) <= run_.budget.limits.fileListEntries &&
        CheckReplyNames(reply, &names, &badName, &fault) && !names.names().empty() &&
        names.Joined().size() <= kRequiredFilesChars) {
      WriteProductString(kRequiredFilesValue, names.Joined().c_str());
    }
    csFreeReply(reply);
  }
  total = 0;
  if (LocalRequiredFiles(list, directory, &total) != 0) return 0;
  return total;
}

void MVProgramUpdate::StoreRequiredFiles(const OVString& names, const OVString& directory) {
  OVStringArray oldNames, newNames;
  if (ReadRequiredFiles(&oldNames) && SplitString(&names, '\t', -1, &newNames) == 0) {
    ProgramFileList kept(run_.ProgramFileName().GetCString());
    for (int32_t i = 0; i < newNames.GetCount(); ++i) kept.Add(newNames.Get(i)->GetCString());
    std::string running = os::fileNameKey(os::normalFileName(run_.ProgramFileName().GetCString()));
    for (int32_t i = 0; i < oldNames.GetCount(); ++i) {
      std::string name;
      if (CheckProgramFileName(oldNames.Get(i)->GetCString(), &name) != ProgramNameFault::kNone ||
          kept.Contains(name.c_str()))
        continue;
      // The loader is never retired: without it nothing can start or update.
      if (IsLoaderFile(name.c_str()) || os::fileNameKey(name) == running) continue;
      MVDownloadFile retired(name.c_str(), 0, nullptr);
      OVString retiredDirectory, retiredPath;
      if (BackupFile(&retired, &retiredDirectory, &retiredPath, 1, ".del")) {
        DebugLog("Retired %s%s", directory.GetCString(), name.c_str());
        ForgetProgramFile(directory.GetCString(), name);
      }
    }
  }
  WriteProductString(kRequiredFilesValue, names.GetCString());
}

int MVProgramUpdate::RequestFileInformation() {
  OVString directory = run_.LoaderDirectory();
  // A file that is not what was installed is left out of the request, so
  // that the server marks it to be fetched again.
  damagedFiles = DamagedProgramFiles(directory.GetCString());
  OVObjectArray local(true);
  int32_t total = RequiredFilesTotal(&local, directory);
  uint32_t expected =
      cs::ServerInfoWord(connections_.ServerInfoOf(cs::kServerMain), cs::kRequiredFilesTotalOffset);
  bool repair = !damagedFiles.empty();
  if (!repair && (static_cast<uint32_t>(total) == expected || expected == 0)) return 0;

  run_.SetStatus("Retreiving file information.");
  uint32_t count = static_cast<uint32_t>(local.GetCount());
  uint8_t* request = static_cast<uint8_t*>(os::heapAlloc(cs::FileRequestSize(count)));
  if (request == nullptr) {
    Report(&run_, "Could not allocate memory to request file download. Error Code: %d",
           static_cast<int>(os::kErrNotEnoughMemory));
    return 1;
  }
  cs::PutFileRequestCount(request, count);
  for (uint32_t i = 0; i < count; ++i) {
    auto* file = static_cast<OVFileObject*>(local.Get(static_cast<int32_t>(i)));
    cs::PutFileRequestEntry(request, i, file->GetName().GetCString(), file->GetProductVersionLS(),
                            file->GetProductVersionMS());
  }
  uint8_t* reply = nullptr;
  char text[kTextSize + 1];
  int rc =
      csRequestFiles(connections_.ConnectionOf(cs::kServerMain), request, &reply, text, kTextSize);
  os::heapFree(request);
  if (rc != 0) {
    run_.SetReportText(text);
    return 1;
  }
  if (text[0]) run_.SetMessage(text);
  int result = TakeFileReply(reply, directory);
  csFreeReply(reply);
  return result;
}

int MVProgramUpdate::TakeFileReply(const uint8_t* reply, const OVString& directory) {
  // The length first: nothing of a list longer than the stored list can hold
  // is looked at.
  uint32_t entries = cs::FileReplyCount(reply);
  if (entries > run_.budget.limits.fileListEntries) {
    DebugLog("Refused the file list: %u entries", entries);
    Report(&run_,
           "The server's file list names %d files; the loader takes at most %d. The update was "
           "stopped and no file was changed.",
           static_cast<int32_t>(entries), static_cast<int32_t>(run_.budget.limits.fileListEntries));
    return 1;
  }
  // Every name is checked before anything is kept or written.
  ProgramFileList names(run_.ProgramFileName().GetCString());
  OVString badName;
  ProgramNameFault fault = ProgramNameFault::kNone;
  if (!CheckReplyNames(reply, &names, &badName, &fault)) {
    OVString why(ProgramNameFaultText(fault));
    DebugLog("Refused the file list: \"%s\" is %s", badName.GetCString(), why.GetCString());
    Report(&run_,
           "The server's file list names \"%s\", which is %s. The update was stopped and no file "
           "was changed.",
           &badName, &why);
    return 1;
  }
  std::string joinedNames = names.Joined();
  if (joinedNames.size() > kRequiredFilesChars) {
    DebugLog("Refused the file list: its names take %u characters",
             static_cast<unsigned>(joinedNames.size()));
    Report(&run_,
           "The server's file list names take %d characters; the loader keeps at most %d. The "
           "update was stopped and no file was changed.",
           static_cast<int32_t>(joinedNames.size()), static_cast<int32_t>(kRequiredFilesChars));
    return 1;
  }
  if (CheckFileList(reply) != 0) return 1;
  uint32_t count = cs::FileReplyCount(reply);
  if (count == 0) {
    // An empty list cannot be the installation's: nothing is retired for it.
    DebugLog("The server's file list is empty; the required files stay as they are");
    return 0;
  }
  if (downloadList == nullptr) downloadList = new OVObjectArray(true);
  for (uint32_t i = 0; i < count; ++i) {
    char name[cs::kFileReplyNameField];
    uint32_t flags = 0;
    cs::GetFileReplyEntry(reply, i, name, &flags);
    if ((flags & kDownloadRequired) == 0) continue;
    // The file under the name the file system gives it.
    auto* file = new MVDownloadFile(names.names()[i].c_str(), flags, &run_.lock);
    if (downloadList->Add(file, nullptr) != 0) delete file;
  }
  OVString joined(joinedNames.c_str());
  StoreRequiredFiles(joined, directory);
  return 0;
}

// ---------------------------------------------------------------------------
// Downloads

int MVProgramUpdate::DownloadRequiredFiles() {
  int32_t count = downloadList ? downloadList->GetCount() : 0;
  if (count == 0) return 0;
  if (!connections_.Connect(cs::kServerExecutables)) {
    if (run_.cancelEvent.isSet()) return kStageCancelled;
    run_.SetReportText(
        "Could not connect to the Morvane Executables server. The required program files could "
        "not be downloaded.");
    run_.failed = 1;
    return 1;
  }
  // Until the note is taken back, a stop leaves every file to be checked at
  // the next start.
  std::string directory = run_.LoaderDirectory().GetCString();
  MarkProgramFilesWriting(directory, true);
  for (int32_t i = 0; i < count; ++i) {
    currentFileIndex = i;
    int result = UpdateProgramFile(static_cast<MVDownloadFile*>(downloadList->Get(i)));
    if (result != 0) {
      MarkProgramFilesWriting(directory, false);
      // A cancel ends the run; it is no error for the user to resolve.
      if (result != kStageCancelled) errorsReported = 1;
      DebugLog("Program file %d of %d stopped (%d): %s", i + 1, count, result,
               run_.GetReportText().GetCString());
      connections_.Disconnect(cs::kServerExecutables);
      currentFileIndex = -1;
      return result;
    }
  }
  MarkProgramFilesWriting(directory, false);
  currentFileIndex = -1;
  connections_.Disconnect(cs::kServerExecutables);
  return 0;
}

namespace {

// What the loader's own entry in the list means for this run.
enum class LoaderStep {
  kCopy,   // the installed loader: copy it aside and start the copy
  kFetch,  // the copy: fetch the new loader for the installed one
  kDone,   // the new loader, started by the copy: it is not fetched again
};

// The step, and for kFetch the installed loader's file name in the loader
// directory (whatever the list calls it).
LoaderStep StepOf(MVLoader* loader, OVString* target) {
  const SelfUpdateState& state = loader->selfUpdate;
  if (state.role == SelfUpdateRole::kSuccessor) return LoaderStep::kDone;
  if (state.role == SelfUpdateRole::kCopy) {
    size_t cut = state.other.find_last_of("\\/");
    *target =
        OVString(cut == std::string::npos ? state.other.c_str() : state.other.c_str() + cut + 1);
    return LoaderStep::kFetch;
  }
  // A copy started by hand, or by a loader that does not pass the role: it
  // fetches the loader under the list's name, as the copy always did.
  std::string running = loader->ProgramFileName().GetCString();
  size_t dot = running.rfind('.');
  if (!IsLoaderFile(running.c_str()) && dot != std::string::npos &&
      os::compareTextNoCase(running.substr(dot, 4).c_str(), ".old") == 0) {
    return LoaderStep::kFetch;
  }
  return LoaderStep::kCopy;
}

// Self-update, first step: the running loader copies itself to its ".old"
// name (Morvane.old), which the end of the run starts to fetch the new one.
int CopyRunningLoader(MVProgramUpdate* update) {
  MVLoader* loader = &update->run();
  // The running file by its own name, whatever case the list gives it.
  MVDownloadFile running(loader->ProgramFileName().GetCString(), 0, nullptr);
  OVString directory, copyPath;
  if (!update->BackupFile(&running, &directory, &copyPath, 0, ".old")) {
    loader->failed = 1;
    return 1;
  }
  loader->newLoaderPath = copyPath;
  loader->successorUpdate = {SelfUpdateRole::kCopy, loader->RunningProgramPath()};
  DebugLog("The loader copied itself to %s to fetch its new version", copyPath.GetCString());
  loader->SetStatus("");
  {
    MVLoader::Guard guard(loader);
    if (loader->screen) loader->screen->SetProgressVisible(0);
  }
  loader->SetMessage(
      "A new version of the loader needs to be downloaded.  Press the \"OK\" button to shut "
      "down this version and load the new version.");
  loader->SetCancelCaption("OK");
  loader->ShowCancelButton(1);
  loader->final = 1;
  loader->restart = 1;
  return 1;
}

// The served file's hash in the manifest, for the resume record; empty
// without a manifest.
std::string ServedHash(const MVLoader& loader, const char* listName) {
  std::string why;
  const mf::ManifestFile* entry =
      loader.verifier.Enabled() ? loader.verifier.Entry(listName, &why) : nullptr;
  return entry ? mf::HexOf(entry->servedHash.data(), entry->servedHash.size()) : std::string();
}

// Checks the server's figures and opens the new file beside the old one; it
// goes on from the part a stopped download left when its record is for this
// very file (`resume` is the record of this download). 1, or 0 with the text
// set and nothing changed on disk.
int StartProgramFile(MVProgramUpdate* update, MVDownloadFile* file, const OVString& listName,
                     const OVString& targetName, std::unique_ptr<DownloadResume>* resume) {
  MVLoader* loader = &update->run();
  const char* name = targetName.GetCString();
  int32_t limit = file->IsCompressed() ? kMaxCompressedFileBytes : kMaxProgramFileBytes;
  if (file->size < 0 || file->size > limit) {
    Report(loader,
           "The server announced %d bytes for %s; a program file may have at most %d bytes. "
           "Please contact Olvarin.",
           file->size, &file->path, limit);
    return 0;
  }
  if (file->packetSize <= 0) {
    Report(loader, "The server announced a block size of %d bytes for %s. Please contact Olvarin.",
           file->packetSize, &file->path);
    return 0;
  }
  if (!loader->budget.TakeDownload(static_cast<uint64_t>(file->size))) {
    OVString limitText(std::to_string(loader->budget.limits.downloadBytes).c_str());
    Report(loader,
           "The server would send more than %s bytes in this run with %s; the loader takes at "
           "most that many a run. Please contact Olvarin.",
           &limitText, &file->path);
    return 0;
  }
  // Written beside the target: the old version stays until the new one is
  // complete.
  OVString target = InDirectory(loader->LoaderDirectory(), name);
  if (!update->CheckDiskSpace(file->size, target.GetCString())) return 0;
  *resume = std::make_unique<DownloadResume>(target.GetCString());
  DownloadResume::Served served{file->size, file->flags,
                                ServedHash(*loader, listName.GetCString())};
  int64_t at = (*resume)->Check(served, [loader](const uint8_t* bytes, size_t n) {
    loader->verifier.AddDownloaded(bytes, n);
  });
  bool opened = at > 0 ? file->OpenResumed(target.GetCString(), static_cast<int32_t>(at)) != 0
                       : file->Open(target.GetCString()) != 0;
  if (!opened) {
    Report(loader, "(Error Code %d), Could not create %s. Please contact Olvarin.", file->lastError,
           &target);
    file->Abort();
    return 0;
  }
  return 1;
}

// Decompresses or closes the complete file. 1, or 0 with the text set.
int FinishProgramFile(MVProgramUpdate* update, MVDownloadFile* file) {
  MVLoader* loader = &update->run();
  OVString target(file->path.GetCString());
  uint64_t limit = 0;
  if (file->IsCompressed()) {
    OVString status("Decompressing file to ");
    status.Append(&target);
    loader->SetStatus(status.GetCString());
    // The trailer states what the file decompresses to: it must fit the
    // ceiling and the disk, and the decompression stops at that size.
    uint32_t stated = 0;
    if (file->CompressedTrailerSize(&stated)) {
      if (stated > kMaxDecompressedFileBytes) {
        OVString statedText = FormatNumber(static_cast<int32_t>(stated), false);
        Report(loader,
               "%s would decompress to %s bytes; a program file may have at most %d bytes. "
               "Please contact Olvarin.",
               &target, &statedText, static_cast<int32_t>(kMaxDecompressedFileBytes));
        return 0;
      }
      if (!loader->budget.TakeDecompressed(stated)) {
        OVString limitText(std::to_string(loader->budget.limits.decompressedBytes).c_str());
        Report(loader,
               "The program files of this run would decompress to more than %s bytes with %s; "
               "the loader takes at most that many a run. Please contact Olvarin.",
               &limitText, &target);
        return 0;
      }
      if (!update->CheckDiskSpace(static_cast<int32_t>(stated), target.GetCString())) return 0;
      limit = stated;
    }
  }
  if (file->Finish(target.GetCString(), limit)) return 1;
  Report(loader, "(Error Code %d), Could not finish downloading %s. Please contact Olvarin.",
         file->lastError, &target);
  return 0;
}

// Moves the complete new version over the old one. 1 when the run goes on
// (the file is in place, or stays as NAME.new for the next start to move in,
// with a line in the report), or 0 with the text set and the old file kept.
// `sha256`: the digest of the staged file when the download took it, else empty.
int PutInPlace(MVProgramUpdate* update, MVDownloadFile* file, const OVString& name, bool isLoader,
               const std::string& sha256) {
  MVLoader* loader = &update->run();
  std::string target = file->path.GetCString();
  std::string staged = target + kStagedEnding;
  // The new version may do what the old one could (a loader stays runnable).
  if (FileExists(target.c_str())) os::copyPermissions(target.c_str(), staged.c_str());
  if (isLoader) {
    // A loader that cannot start would leave nothing to start the game or
    // update again: it must prove itself before it takes the old one's place.
    std::string fault = update->NewLoaderFault(staged);
    if (!fault.empty()) {
      DebugLog("The new loader %s was refused: %s", staged.c_str(), fault.c_str());
      OVString reason(fault.c_str());
      Report(loader,
             "The new loader from the server cannot be used: %s. This loader stays in place; "
             "please try again later or contact Olvarin.",
             &reason);
      return 0;
    }
  }
  // The installed loader is held until the program that started this copy
  // has ended.
  constexpr uint32_t kLoaderHoldWaitMs = 10000;
  switch (ReplaceProgramFile(loader->LoaderDirectory().GetCString(), name.GetCString(),
                             isLoader ? kLoaderHoldWaitMs : 0, sha256)) {
    case ReplaceResult::kDone:
      return 1;
    case ReplaceResult::kNotMoved: {
      file->KeepStaged();
      OVString format(
          "Could not rename file %s to a backup. The new file %s will be saved as %s.new. Please "
          "delete the old file and rename the new one to replace it when this process is "
          "complete.\n");
      update->ReportError(FormatString(&format, &file->path, &name, &name).GetCString());
      return 1;
    }
    case ReplaceResult::kNotRecorded:
      break;
  }
  Report(loader, "(Error Code %d), Could not finish downloading %s. Please contact Olvarin.",
         os::lastError(), &file->path);
  return 0;
}

// Self-update, second step done: the end of the run starts the new loader,
// which deletes the copy at its start.
int StartNewLoader(MVLoader* loader, MVDownloadFile* file) {
  loader->SetStatus("");
  loader->SetMessage("");
  loader->ShowCancelButton(0);
  loader->final = 1;
  loader->Signal(1);
  loader->newLoaderPath = OVString(file->path.GetCString());
  loader->successorUpdate = {SelfUpdateRole::kSuccessor, loader->RunningProgramPath()};
  DebugLog("The new loader is in place at %s", loader->newLoaderPath.GetCString());
  loader->restart = 1;
  return 1;
}

// The download record as the block download's sink: the program update's
// checks and texts (and the manifest's check of the bytes) around the
// record's own file operations.
class RecordSink : public cs::BlockSink {
 public:
  RecordSink(MVProgramUpdate* update, MVDownloadFile* file, const OVString& name,
             const OVString& target)
      : update_(update), loader_(&update->run()), file_(file), name_(name), target_(target) {}

  bool begin(const cs::BlockFile& start) override {
    if (resuming_) return Resumed(start);
    file_->size = static_cast<int32_t>(start.size);
    file_->packetSize = static_cast<int32_t>(start.blockSize);
    file_->fileId = static_cast<int>(start.id);
    refusedUnverified = !loader_->verifier.BeginDownload(name_.GetCString(), start.size, &why);
    if (refusedUnverified) return false;
    return StartProgramFile(update_, file_, name_, target_, &resume_) != 0;
  }
  bool write(const uint8_t* data, uint32_t n) override {
    if (!file_->Write(data, n)) return false;
    loader_->verifier.AddDownloaded(data, n);
    file_->received += static_cast<int32_t>(n);
    file_->packetSize = static_cast<int32_t>(n);
    if (resume_) {
      resume_->Add(data, n);
      resume_->Save();
    }
    return true;
  }
  // The download stops: after a transport failure or a cancel the part and
  // its record stay for the next attempt, else both go.
  void Stopped(bool resumable) {
    if (!resume_) return;
    if (resumable && file_->received > 0) {
      file_->KeepPartial();
    } else {
      resume_->Remove();
    }
  }
  bool finish() override { return FinishProgramFile(update_, file_) != 0; }
  void abort() override { file_->Abort(); }
  // The next begin is the same file asked for again on a new connection:
  // its bytes go on into the open file.
  void Resume() { resuming_ = true; }

  bool refusedUnverified = false;  // the manifest refused the file, for `why`
  std::string why;

 private:
  MVProgramUpdate* update_;
  MVLoader* loader_;
  MVDownloadFile* file_;
  const OVString& name_;
  const OVString& target_;
  std::unique_ptr<DownloadResume> resume_;
  bool resuming_ = false;

  // The server's figures for the file asked for again: the same size, or
  // it is not the file being received.
  bool Resumed(const cs::BlockFile& start) {
    resuming_ = false;
    if (static_cast<int32_t>(start.size) != file_->size) {
      DebugLog("%s has %u bytes on the server now, not %d", name_.GetCString(), start.size,
               file_->size);
      return false;
    }
    file_->fileId = static_cast<int>(start.id);
    return true;
  }
};

// The texts of a block the download refused.
int RefusedBlock(MVLoader* loader, MVDownloadFile* file, cs::BlockResult result) {
  switch (result) {
    case cs::BlockResult::kTooLong: {
      OVString line("Downloaded more bytes than expected for file ");
      line.Append(&file->path);
      OVString tail(". Please contact Olvarin.");
      line.Append(&tail);
      loader->SetReportText(line.GetCString());
      return kPacketTooLong;
    }
    case cs::BlockResult::kEmpty:
      loader->SetReportText("Received no bytes from server on file download");
      return kPacketEmpty;
    case cs::BlockResult::kWrongFile:
      loader->SetReportText(
          "Received packet of information from server for different file than we were "
          "expecting.");
      return kPacketWrongFile;
    default:
      return kPacketWriteFailed;
  }
}

bool Cancelled(MVLoader* loader) {
  return loader->cancelEvent.isSet() || os::Thread::stopRequested();
}

// A download's window at its end. Blocks still to come after a failure are
// read and dropped; after a cancel, or where that cannot be done, the
// connection goes instead (the next run or stage opens another). The driver
// error a failure text shows stays the failure's own.
void EndBlockWindow(MVConnectionManager& connections, cs::BlockDownload* download, bool cancelled) {
  if (download->InFlight() == 0) return;
  if (!cancelled && download->FinishRequests()) return;
  int driverError = csGetDriverError();
  DebugLog("Connection %d dropped with %u blocks still to come",
           connections.ConnectionOf(cs::kServerExecutables), download->InFlight());
  connections.Disconnect(cs::kServerExecutables);
  os::setSocketLastError(driverError);
}

// A connection lost in the middle of the file `name`: opened again, and the
// file asked for again from the bytes received, into the same record. 1 to go
// on with `*download`; 0 when it could not be, with the loss's text as it
// was; kPacketCancelled when the run ended meanwhile.
int ResumeDownload(MVLoader& run, MVConnectionManager& connections, const OVString& name,
                   MVDownloadFile* file, RecordSink* sink,
                   std::unique_ptr<cs::BlockDownload>* download, MVReconnect* reconnect) {
  if (!csConnectionLost(csGetLastError())) return 0;
  OVString text = run.GetReportText();
  const int mode = run.timerMode;
  for (;;) {
    int again = reconnect->Again();
    run.timerMode = mode;  // the attempt showed its count-down
    if (again == kStageCancelled) return kPacketCancelled;
    if (again != 1) break;
    auto next =
        std::make_unique<cs::BlockDownload>(connections.ConnectionOf(cs::kServerExecutables), sink);
    sink->Resume();
    char startText[kTextSize + 1];
    int rc = next->Start(name.GetCString(), startText, kTextSize);
    if (rc == 0) {
      next->Open(BlockRequestWindow(run, static_cast<uint32_t>(file->packetSize)),
                 static_cast<uint32_t>(file->received));
      *download = std::move(next);
      DebugLog("%s goes on from byte %d", name.GetCString(), file->received);
      run.SetReportText("");
      return 1;
    }
    DebugLog("%s could not be asked for again (%d): %s", name.GetCString(), rc, startText);
    if (!MVReconnect::Lost(rc)) break;
  }
  run.SetReportText(text.GetCString());
  return 0;
}

}  // namespace

int MVProgramUpdate::UpdateProgramFile(MVDownloadFile* file) {
  OVString name(file->path.GetCString());
  bool isLoader = IsLoaderFile(name.GetCString());
  std::string why;
  // With publisher keys the manifest came first (FetchManifest), and only a
  // file it lists is fetched.
  if (run_.verifier.Enabled()) {
    if (os::compareTextNoCase(name.GetCString(), mf::kManifestFileName) == 0) return 0;
    if (!run_.verifier.Entry(name.GetCString(), &why)) return RefuseUnverified(why);
  }
  OVString target = name;  // its file in the loader directory
  if (isLoader) {
    switch (StepOf(&run_, &target)) {
      case LoaderStep::kCopy:
        return CopyRunningLoader(this);
      case LoaderStep::kDone:
        // One new loader a run and its successor: a server that lists the
        // loader again at once would otherwise restart it for ever.
        DebugLog("The server lists the loader again right after its update; it is not fetched");
        run_.SetMessage(
            "The server offers a new loader again right after this one was installed. The update "
            "goes on with this loader; please tell Olvarin if this message comes back.");
        return 0;
      case LoaderStep::kFetch:
        // The installed loader stays in place until the new one is complete,
        // checked and moved over it.
        break;
    }
  }

  run_.SetReportText("");
  run_.timerMode = 1;
  currentDownload = file;
  char text[kTextSize + 1];
  RecordSink sink(this, file, name, target);
  MVReconnect reconnect(&run_, &connections_, cs::kServerExecutables);
  auto download =
      std::make_unique<cs::BlockDownload>(connections_.ConnectionOf(cs::kServerExecutables), &sink);
  // The sink checks the server's figures and opens the file beside the old one.
  int rc = download->Start(name.GetCString(), text, kTextSize);
  while (MVReconnect::Lost(rc) && reconnect.Again() == 1) {
    download = std::make_unique<cs::BlockDownload>(
        connections_.ConnectionOf(cs::kServerExecutables), &sink);
    rc = download->Start(name.GetCString(), text, kTextSize);
  }
  run_.timerMode = 1;  // an attempt to connect showed its count-down
  if (Cancelled(&run_)) {
    if (rc == 0) file->Abort();
    return kStageCancelled;
  }
  run_.failed = 0;
  if (rc == cs::BlockDownload::kSinkRefused) {
    run_.timerMode = -1;
    if (sink.refusedUnverified) return RefuseUnverified(sink.why);
    run_.failed = 1;
    return 1;
  }
  if (rc != 0) {
    if (text[0]) {
      run_.SetReportText(text);
    } else {
      Report(&run_, "Communications error %d from csStartDownloadOfFile.", rc);
    }
    run_.failed = 1;
    return 1;
  }
  activeDownload = file;

  download->Open(BlockRequestWindow(run_, static_cast<uint32_t>(file->packetSize)),
                 static_cast<uint32_t>(file->received));
  while (!download->Complete()) {
    uint32_t begin = os::tickCount();
    int got = DownloadPacket(file, download.get());
    if (got == kPacketTransportFailed) {
      // The stream is lost: the connection goes, and perhaps comes again.
      EndBlockWindow(connections_, download.get(), true);
      int resumed = ResumeDownload(run_, connections_, name, file, &sink, &download, &reconnect);
      if (resumed == 1) continue;
      if (resumed == kPacketCancelled) got = kPacketCancelled;
    } else if (got < 0) {
      EndBlockWindow(connections_, download.get(), got == kPacketCancelled);
    }
    if (got > 0) reconnect.Progressed();
    if (got < 0) sink.Stopped(got == kPacketCancelled || got == kPacketTransportFailed);
    if (got == kPacketCancelled) {
      // This thread's own record: nothing else touches it.
      activeDownload = nullptr;
      run_.timerMode = -1;
      file->Abort();
      return kStageCancelled;
    }
    if (got < 0) {
      activeDownload = nullptr;
      run_.timerMode = -1;
      if (run_.GetReportText().GetLength() == 0)
        Report(&run_, "General communications error %d", got);
      file->Abort();
      run_.failed = 1;
      return 1;
    }
    file->lastPacketMs = os::tickCount() - begin;
    file->totalMs += file->lastPacketMs;
  }

  activeDownload = nullptr;
  run_.timerMode = -1;
  // Nothing the manifest does not vouch for is completed: the old file
  // goes back in its place.
  sink.Stopped(false);  // complete: the record has done its work
  mf::Hash received{};
  if (!run_.verifier.EndDownload(name.GetCString(), static_cast<uint32_t>(file->received), &why,
                                 &received)) {
    file->Abort();
    return RefuseUnverified(why);
  }
  // Bytes written as they came are the file: the digest the check took is
  // the file's, and the file is not read again for the record.
  std::string digest;
  if (run_.verifier.Enabled() && !file->IsCompressed())
    digest = mf::HexOf(received.data(), received.size());
  run_.SetProgress(1.0f);
  if (!sink.finish() || !PutInPlace(this, file, target, isLoader, digest)) {
    file->Abort();
    run_.failed = 1;
    return 1;
  }
  if (!isLoader) return 0;
  return StartNewLoader(&run_, file);
}

int MVProgramUpdate::DownloadPacket(MVDownloadFile* file, cs::BlockDownload* download) {
  if (Cancelled(&run_)) return kPacketCancelled;
  run_.SetReportText("");
  char text[kTextSize + 1];
  int rc = 0;
  uint32_t before = download->received();
  cs::BlockResult result = download->Next(&rc, text, kTextSize);
  // A cancel may have cut the wait short: it is the cancel, not a failure.
  if (Cancelled(&run_)) return kPacketCancelled;
  if (result == cs::BlockResult::kRequestFailed) {
    if (rc == kCsNoEntry) {
      Report(&run_, "Comm error %d (driver error %d).  Please contact Olvarin with information.",
             csGetLastError(), csGetDriverError());
      return kPacketTransportFailed;
    }
    run_.SetReportText(text);
    return kPacketCommFailed;
  }
  if (result != cs::BlockResult::kWritten) return RefusedBlock(&run_, file, result);
  return static_cast<int>(download->received() - before);
}

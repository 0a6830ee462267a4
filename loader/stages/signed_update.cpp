// The publisher's manifest in the run: fetched and accepted before anything
// is downloaded, and the game pair checked against it before the hand-over.
// The checks of each download and item sit where those are taken
// (program_update.cpp, database_upgrade.cpp). A loader built without
// publisher keys does none of this.
#include <ctime>
#include <string>
#include <vector>

#include "core/base/debug_log.h"
#include "core/base/little_endian.h"
#include "loader/run/mv_loader.h"
#include "loader/stages/mv_download_file.h"
#include "loader/stages/program_update.h"
#include "net/cs.h"
#include "net/file_requests.h"
#include "net/manifest_format.h"
#include "net/request_formats.h"
#include "os/path.h"
#include "os/text.h"
#include "os/thread.h"

namespace {

// The length passed to the cs calls; the buffer they fill holds one byte more, 256, which leaves
// room for a terminating zero.
constexpr int kTextSize = 255;
// Stands in when the start reply gives a block size of 0, because the loop cannot advance by
// asking for nothing.
constexpr uint32_t kDefaultBlock = 65536;

constexpr char kUnverifiedText[] =
    "The update could not be verified, so the game was not changed. Please try again later; if "
    "this keeps happening, please contact Olvarin.";
constexpr char kGameUnverifiedText[] =
    "The game's files could not be verified, so the game was not started. Please run Morvane "
    "again; if this keeps happening, please contact Olvarin.";

// GameFilesMatch and CheckGameFiles both walk this list, so the two cannot disagree on which files
// make up the pair.
const char* const kGameFiles[] = {"MVMain.dll", "MorvaneIM.dll"};

// Adds a separator only when the directory does not end in one already. An empty directory gives
// the bare name, that is, a path relative to the current directory.
std::string InDirectory(const OVString& directory, const char* name) {
  std::string path = directory.GetCString();
  if (!path.empty() && !os::isPathSeparator(path.back()) && path.back() != '/')
    path += os::kPathSeparator;
  return path + name;
}

bool Cancelled(MVLoader* loader) {
  return loader->cancelEvent.isSet() || os::Thread::stopRequested();
}

// The manifest's bytes over the Executables connection, never more than any
// manifest may have. 1 done, 0 with `why`, kStageCancelled.
int DownloadManifest(MVLoader* loader, MVConnectionManager& connections,
                     std::vector<uint8_t>* bytes, std::string* why) {
  int handle = connections.ConnectionOf(cs::kServerExecutables);
  uint8_t start[cs::kStartReplySize];
  char text[kTextSize + 1];
  int rc = csStartDownloadOfFile(handle, mf::kManifestFileName, start, text, kTextSize);
  if (Cancelled(loader)) return kStageCancelled;
  if (rc != 0) {
    *why = std::string("the server sent no manifest (") + std::to_string(rc) + ": " + text + ")";
    return 0;
  }
  uint32_t size = cs::StartReplyFileSize(start);
  uint32_t fileId = cs::StartReplyFileId(start);
  uint32_t block = cs::StartReplyBlockSize(start);
  if (size > mf::kMaxManifestBytes) {
    *why = "the server announced a manifest of " + std::to_string(size) +
           " bytes, more than any manifest may have";
    return 0;
  }
  if (block == 0) block = kDefaultBlock;
  while (bytes->size() < size) {
    uint8_t* data = nullptr;
    uint32_t length = block;
    uint8_t header[12];
    rc = csContinueDownloadOfFile(handle, fileId, static_cast<uint32_t>(bytes->size()), &data,
                                  &length, header, text, kTextSize);
    if (Cancelled(loader)) {
      csFreeReply(data);
      return kStageCancelled;
    }
    bool fits =
        rc == 0 && length > 0 && bytes->size() + length <= size && GetInt32LE(header + 4) == fileId;
    if (fits) bytes->insert(bytes->end(), data, data + length);
    csFreeReply(data);
    if (!fits) {
      *why = "the manifest's download failed at byte " + std::to_string(bytes->size()) + " (" +
             std::to_string(rc) + ")";
      return 0;
    }
    block = length;
  }
  return 1;
}

}  // namespace

int MVProgramUpdate::RefuseUnverified(const std::string& why) {
  DebugLog("The update was refused: %s", why.c_str());
  run_.SetReportText(kUnverifiedText);
  run_.failed = 1;
  return 1;
}

int MVProgramUpdate::FetchManifest() {
  if (!run_.verifier.Enabled()) return 0;
  run_.SetStatus("Checking the publisher's signature.");
  if (!connections_.Connect(cs::kServerExecutables)) {
    if (run_.cancelEvent.isSet()) return kStageCancelled;
    return RefuseUnverified("no Executables server answered for the manifest");
  }
  std::vector<uint8_t> bytes;
  std::string why;
  int rc = DownloadManifest(&run_, connections_, &bytes, &why);
  if (rc == kStageCancelled) return rc;
  if (rc == 0) return RefuseUnverified(why);
  if (!run_.verifier.Accept(bytes.data(), bytes.size(), static_cast<uint64_t>(std::time(nullptr)),
                            &why) ||
      !run_.verifier.Commit(InDirectory(run_.LoaderDirectory(), mf::kManifestFileName), &why)) {
    return RefuseUnverified(why);
  }
  DebugLog("Accepted the publisher's manifest, serial %s (%d files, %d items)",
           std::to_string(run_.verifier.manifest().serial).c_str(),
           static_cast<int>(run_.verifier.manifest().files.size()),
           static_cast<int>(run_.verifier.manifest().items.size()));
  return 0;
}

int MVProgramUpdate::CheckFileList(const uint8_t* reply) {
  if (!run_.verifier.Enabled()) return 0;
  uint32_t count = cs::FileReplyCount(reply);
  size_t listed = 0;
  std::string why;
  for (uint32_t i = 0; i < count; ++i) {
    char name[cs::kFileReplyNameField];
    uint32_t flags = 0;
    cs::GetFileReplyEntry(reply, i, name, &flags);
    if (os::compareTextNoCase(name, mf::kManifestFileName) == 0) continue;
    if (run_.verifier.Entry(name, &why) == nullptr)
      return RefuseUnverified("the server's file list: " + why);
    ++listed;
  }
  if (listed != run_.verifier.manifest().files.size()) {
    return RefuseUnverified("the server's file list names " + std::to_string(listed) +
                            " program files, the manifest " +
                            std::to_string(run_.verifier.manifest().files.size()));
  }
  return 0;
}

bool MVProgramUpdate::GameFilesMatch(MVLoader& run) {
  if (!run.verifier.Enabled() || run.gameFilesVerified) return true;
  std::string why;
  bool match =
      run.verifier.HasManifest() ||
      run.verifier.LoadAccepted(InDirectory(run.LoaderDirectory(), mf::kManifestFileName), &why);
  for (const char* name : kGameFiles) {
    match = match && run.verifier.CheckFile(name, InDirectory(run.LoaderDirectory(), name), &why);
  }
  if (match) return true;
  DebugLog("The game was not started: %s", why.c_str());
  run.SetReportText(kGameUnverifiedText);
  return false;
}

int MVProgramUpdate::CheckGameFiles() {
  if (!run_.verifier.Enabled()) return 0;
  for (const char* name : kGameFiles) {
    std::string path = InDirectory(run_.LoaderDirectory(), name);
    std::string why;
    if (run_.verifier.CheckFile(name, path, &why)) continue;
    DebugLog("%s; fetching it again", why.c_str());
    const mf::ManifestFile* entry = run_.verifier.Entry(name, &why);
    int rc = 1;
    if (entry != nullptr && connections_.Connect(cs::kServerExecutables)) {
      MVDownloadFile record(name, entry->flags | kDownloadRequired, &run_.lock);
      rc = UpdateProgramFile(&record);
      currentDownload = nullptr;
      connections_.Disconnect(cs::kServerExecutables);
    }
    if (rc == kStageCancelled) return rc;
    if (rc != 0 || !run_.verifier.CheckFile(name, path, &why)) {
      DebugLog("The game was not started: %s", why.c_str());
      run_.SetReportText(kGameUnverifiedText);
      return 1;
    }
  }
  run_.gameFilesVerified = 1;
  return 0;
}

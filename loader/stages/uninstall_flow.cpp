#include "loader/stages/uninstall_flow.h"

#include <cstdio>
#include <string>
#include <vector>

#include "core/base/debug_log.h"
#include "core/files/file_utils.h"
#include "loader/run/mv_loader.h"
#include "loader/stages/install_flow.h"
#include "loader/stages/program_file_name.h"
#include "loader/stages/program_file_record.h"
#include "net/manifest_format.h"
#include "os/file.h"
#include "os/path.h"
#include "os/shell.h"
#include "os/text.h"
#include "setup/registry_key.h"

namespace {

const char* const kInstalledFiles[] = {"Morvane.exe", "MorvaneIM.dll", "MVMain.dll", "Mvcards.mvd",
                                       "Readme.txt"};
// The loader's own records beside the game: they describe an installation
// that is gone, and go with it without a word when they cannot.
const char* const kLoaderRecords[] = {kProgramFileRecordName, mf::kManifestFileName};
const char* const kShortcuts[] = {"Morvane", "MorvaneUninstall"};
const char* const kSoundEvents[] = {
    "Morvane_NewPlayer",
    "Morvane_YourTurn",
    "Morvane_Attack",
    "Morvane_GameStart",
    "Morvane_MouseDown",
    "Morvane_Challenged",
    "Morvane_ChallengeAccepted",
    "Morvane_ChallengeDeclined",
    "Morvane_Trade",
    "Morvane_TradeAccepted",
    "Morvane_TradeDeclined",
    "Morvane_Draw",
    "Morvane_Won",
    "Morvane_Loss",
    "Morvane_DiscoveredOppHQ",
    "Morvane_DiscoveredYourHQ",
};
constexpr char kProgramTree[] = "SOFTWARE\\Olvarin\\Morvane";
constexpr char kMakerKey[] = "SOFTWARE\\Olvarin";
constexpr char kLogName[] = "Debug.log";
constexpr uint32_t kRequiredFilesChars = 5199;
constexpr char kSoundSchemeTree[] = "AppEvents\\Schemes\\Apps\\Morvane";
constexpr char kEventLabelsKey[] = "AppEvents\\EventLabels\\";
constexpr int kErrFileNotFound = 2;

// The entry of dir whose name is `name` but for case (on Windows, the file
// of that name): the installer may have spelled it otherwise.
bool FindIgnoringCase(const std::string& dir, const char* name, std::string* path) {
  os::FindFiles entries;
  std::string pattern = dir + os::kPathSeparator + "*";
  for (bool more = entries.first(pattern.c_str()); more; more = entries.next()) {
    if (os::compareTextNoCase(entries.name().c_str(), name) != 0) continue;
    *path = dir + os::kPathSeparator + entries.name();
    return true;
  }
  return false;
}

// The program files the updates fetched, as their list in the registry names
// them: only plain file names, and none of the installed files again.
std::vector<std::string> FetchedProgramFiles() {
  std::vector<std::string> names;
  RegistryKey key("Olvarin", "Morvane", "1.0", "RequiredProgramFiles", 0, "SOFTWARE\\");
  if (!key.OpenKey()) return names;
  char value[kRequiredFilesChars + 1];
  bool read = key.ReadString(value, kRequiredFilesChars) != 0;
  key.CloseKey();
  if (!read) return names;
  std::string list = value;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find('\t', start);
    if (end == std::string::npos) end = list.size();
    std::string name = list.substr(start, end - start);
    start = end + 1;
    if (name.empty()) continue;
    if (!IsPlainProgramFileName(name.c_str())) {
      DebugLog("Uninstall: the required files list names \"%s\", which is left alone",
               name.c_str());
      continue;
    }
    bool known = false;
    for (const char* installed : kInstalledFiles)
      known = known || os::compareTextNoCase(name.c_str(), installed) == 0;
    for (const std::string& listed : names)
      known = known || os::compareTextNoCase(name.c_str(), listed.c_str()) == 0;
    if (!known) names.push_back(name);
  }
  return names;
}

int DeleteTree(const char* key) {
  RegistryKey registry(key, "", 0, "");
  return registry.DeleteTree();
}

int DeleteKey(const std::string& key, int machine) {
  RegistryKey registry(key.c_str(), "", machine, "");
  return registry.DeleteKey();
}

}  // namespace

int MVUninstallFlow::Run() {
  if (!loader_->Ask("Are you sure you want to uninstall Morvane? This will remove all program "
                    "files from disk and all registry entries.",
                    nullptr, 1, nullptr, -1)) {
    loader_->final = 1;
    loader_->Signal(1);
    return 0;
  }
  failures_.clear();
  DeleteFiles();
  RemoveLinks();
  RemoveRegistryEntries();
  Report();
  return 0;
}

void MVUninstallFlow::DeleteFiles() {
  const char sep[2] = {os::kPathSeparator, '\0'};
  loader_->SetStatus("Deleting files");
  std::string dir = loader_->LoaderDirectory().GetCString();
  std::vector<std::string> files(std::begin(kInstalledFiles), std::end(kInstalledFiles));
  for (const std::string& name : FetchedProgramFiles()) files.push_back(name);
  // The log goes with the installation; the rest of this run is not logged.
  DebugLog("Uninstall: deleting the program files and the log");
  CloseDebugLog();
  files.push_back(kLogName);
  for (const std::string& name : files) {
    std::string path;
    if (!FindIgnoringCase(dir, name.c_str(), &path)) continue;
    if (!os::deleteFile(path.c_str())) FileFailed((sep + name).c_str());
  }
  for (const char* name : kLoaderRecords) os::deleteFile((dir + sep + name).c_str());
}

void MVUninstallFlow::RemoveLinks() {
  const char sep[2] = {os::kPathSeparator, '\0'};
  loader_->SetStatus("Removing links");
  std::string folder = ProgramsFolder() + sep + kStartMenuFolderName;
  for (const char* name : kShortcuts) {
    std::string shown = std::string(sep) + name + os::kShellLinkExtension;
    std::string path = folder + shown;
    if (FileExists(path.c_str()) && !os::deleteFile(path.c_str())) ShortcutFailed(shown);
  }
  os::removeDirectory(folder.c_str());  // stays when something else is in it
}

void MVUninstallFlow::RemoveRegistryEntries() {
  RegistryStep(DeleteTree(kProgramTree), "Could not remove MORVANE registry values: %d");
  // The maker's key goes too when the program's tree was all it held.
  RegistryKey(kMakerKey, "", 0, "").DeleteIfEmpty();
  RegistryStep(DeleteTree(kSoundSchemeTree), "Could not remove sound events: %d");
  int labels = 0;
  for (const char* event : kSoundEvents) {
    int r = DeleteKey(std::string(kEventLabelsKey) + event, 0);
    if (r != 0 && r != kErrFileNotFound) labels = r;
  }
  RegistryStep(labels, "Could not remove some sound labels: %d");
  RegistryStep(DeleteKey(kUninstallKey, 1), "Could not remove uninstall entry: %d");
}

void MVUninstallFlow::Report() {
  if (!failures_.empty()) {
    loader_->SetStatus("");
    loader_->SetMessage(("Uninstall complete with the following errors: " + failures_).c_str());
  } else {
    loader_->SetStatus("Uninstall complete.");
    loader_->finished = 1;
  }
  loader_->SetCancelCaption("OK");
  loader_->ShowCancelButton(1);
}

void MVUninstallFlow::FileFailed(const char* shownName) {
  failures_ += failures_.empty() ? "Could not delete " : ", ";
  failures_ += shownName;
}

void MVUninstallFlow::ShortcutFailed(const std::string& shownName) {
  if (!failures_.empty()) failures_ += ", ";
  failures_ += shownName;
}

void MVUninstallFlow::RegistryStep(int result, const char* format) {
  if (result == 0 || result == kErrFileNotFound) return;
  if (!failures_.empty()) failures_ += ". ";
  char line[128];
  std::snprintf(line, sizeof line, format, result);
  failures_ += line;
}

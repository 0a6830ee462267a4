#include "loader/stages/install_flow.h"

#include <vector>

#include "core/base/debug_log.h"
#include "core/files/file_utils.h"
#include "core/object/ov_const_string.h"
#include "loader/run/mv_loader.h"
#include "loader/stages/program_file_name.h"
#include "os/file.h"
#include "os/path.h"
#include "os/shell.h"
#include "os/text.h"
#include "setup/registry_key.h"

namespace {

constexpr char kIncompleteText[] =
    "Installation incomplete. Please correct any installation problems or reinstall Morvane at a "
    "later time.";
constexpr char kNotInstalledText[] = "Application will not be installed at this time.";
constexpr char kNoShortcutText[] =
    "Installation complete, however could not place a shortcut on the start menu.";
constexpr char kNoUninstallText[] =
    "Installation complete, however could not create link to an uninstall program. To uninstall "
    "Morvane, run the program with the /e switch";
constexpr char kCardDatabaseName[] = "MVCards.mvd";
constexpr char kReadmeName[] = "README.TXT";
constexpr uint32_t kExtractChunk = 65536;
constexpr uint32_t kPathLimit = 260;
// A file being written is named after its final name with this ending until it
// is complete.
constexpr char kPartialEnding[] = ".part";

// A missing key and an unreadable value both give an empty string, so callers need a single test
// before they fall back to a default folder.
std::string ReadRegistryString(const char* key, const char* value, int machine) {
  char buffer[kPathLimit + 1] = {};
  RegistryKey registry(key, value, machine, "");
  if (!registry.OpenKey()) return std::string();
  if (!registry.ReadString(buffer, kPathLimit)) buffer[0] = '\0';
  registry.CloseKey();
  return buffer;
}

bool EndsWithSeparator(const std::string& path) {
  return !path.empty() && os::isPathSeparator(path.back());
}

// A path that ends in a separator gives an empty name.
std::string BaseName(const std::string& path) {
  size_t cut = path.size();
  while (cut > 0 && !os::isPathSeparator(path[cut - 1])) --cut;
  return path.substr(cut);
}

// Moves a completed temporary file over its final name; the temporary goes
// when that fails.
bool PutInPlace(const std::string& partial, const std::string& path) {
  if (os::moveFileReplace(partial.c_str(), path.c_str())) return true;
  DebugLog("Could not move %s into place as %s", partial.c_str(), path.c_str());
  os::deleteFile(partial.c_str());
  return false;
}

// The payload entries of the program file, in table order.
std::vector<std::string> PayloadNames(ResourceEditor& editor) {
  // An entry without a name is kept as an empty string, not skipped, so that PayloadNamesArePlain
  // sees it and refuses the installer.
  std::vector<std::string> names;
  ResourceNode* root = editor.root();
  ResourceEntry* type = root ? root->FindEntry(kPayloadType) : nullptr;
  ResourceEditor::EntryIterator entries(type);
  while (ResourceEntry* e = entries.Next()) names.push_back(e->isNamed() ? e->name : std::string());
  return names;
}

// The file a payload entry becomes. Where names differ in case, a game file
// takes the spelling under which the loader and the game look for it.
std::string InstalledFileName(const std::string& payloadName) {
  static const char* const kSpellings[] = {"MorvaneIM.dll", "MVMain.dll", "MVCards.mvd",
                                           "Readme.txt"};
  // Where case does not matter the payload's own spelling is kept. Elsewhere README.TXT, for
  // example, is written as Readme.txt.
  if (os::kFileNamesIgnoreCase) return payloadName;
  for (const char* spelling : kSpellings)
    if (os::compareTextNoCase(payloadName.c_str(), spelling) == 0) return spelling;
  return payloadName;
}

}  // namespace

std::string ProgramsFolder() {
  std::string folder = ReadRegistryString(kShellFoldersKey, "Programs", 0);
  return folder.empty() ? os::defaultProgramsFolder() : folder;
}

MVInstallFlow::MVInstallFlow(MVLoader* loader, MVFreeSpaceQuery freeSpaceQuery)
    : loader_(loader), freeSpaceQuery_(freeSpaceQuery) {}

int MVInstallFlow::Run(OVString* installDir) {
  // Set before anything can go wrong: an exit that has no text of its own then still reports an
  // incomplete installation.
  loader_->SetReportText(kIncompleteText);
  // Without a payload this is not an installer: 0 tells the caller so, while every later exit
  // returns 1.
  if (!editor_.HasResource(ResourceKey(), kPayloadType)) {
    loader_->CreateProgressBar();
    return 0;
  }
  // Counts as failed from here on; it is cleared only when the shortcut and a way to uninstall are
  // both in place.
  loader_->failed = 1;
  // ShowReadme runs first because its result picks the wording: the licence is mentioned only if a
  // text was put on the screen.
  const char* question =
      ShowReadme() ? "Do you agree to the terms of the license agreement and wish to install this "
                     "version of Morvane?"
                   : "Do you wish to install this version of Morvane?";
  loader_->keepCancelHidden = 1;
  if (!loader_->Ask(question, nullptr, 1, nullptr, -1)) return NotInstalled();

  ProposeDirectory(installDir);
  // Asks until a directory can be used. CheckDirectory's 0 leaves the loop, 1 asks again and 4
  // ends the installation.
  for (;;) {
    if (!loader_->Ask("Installation Directory:", installDir, 0, "Browse...", kBrowseCommand))
      return NotInstalled();
    // An empty field names no directory: with the separator added it would
    // be the root of the drive.
    if (installDir->GetLength() == 0) continue;
    int r = CheckDirectory(installDir->GetCString());
    // File names are appended directly to this path later, so it must end in a separator. The test
    // keeps a second round from adding another.
    if (!EndsWithSeparator(installDir->GetCString())) installDir->Append(&os::kPathSeparator, 1);
    if (r == 4) return NotInstalled();
    if (r == 0) break;
  }
  std::string dir = installDir->GetCString();

  // Comes before the first extraction, so a refused name leaves no files behind.
  if (!PayloadNamesArePlain()) return Failed();
  loader_->CreateProgressBar();
  std::vector<std::string> names = PayloadNames(editor_);
  ResourceEntry* type = editor_.root()->FindEntry(kPayloadType);
  uint32_t n = ResourceEditor::CountEntries(type);
  // One step per file and one for building the loader. With 3 files the total is 4, so the second
  // file runs from 0.25 to 0.5 and the build starts at 0.75.
  double total = n + 1.0;
  for (size_t k = 0; k < names.size(); ++k) {
    float start = static_cast<float>(k / total), end = static_cast<float>((k + 1) / total);
    loader_->SetProgress(start);
    std::string path = dir + InstalledFileName(names[k]);
    os::beginBusyCursor();
    int ok = ExtractPayloadFile(names[k].c_str(), path.c_str(), start, end);
    os::endBusyCursor();
    // A file the user chose to keep also counts as ok; only a real failure ends the run.
    if (!ok) {
      KeepEditorError();
      return Failed();
    }
    loader_->SetStatus("");
  }
  loader_->SetProgress(static_cast<float>(n / total));

  std::string exe = dir + kInstalledLoaderName;
  int built = 0;
  // If the user keeps the existing program, `built` stays 0 and the run ends below with an OK
  // button and no shortcuts, just as when the build fails with 0. A negative result ends it at
  // once.
  if (ConfirmOverwrite(exe.c_str()) == 0) {
    built = BuildInstalledLoader(exe);
    if (built < 0) return Failed();
  }
  loader_->SetProgress(1.0f);
  if (!built) {
    KeepEditorError();
    loader_->final = 1;
    loader_->SetCancelCaption("OK");
    loader_->ShowCancelButton(1);
    return 1;
  }
  loader_->SetStatus("Creating shortcuts");
  if (!CreateStartMenuLink(exe.c_str(), "Morvane", "Link to Morvane Executable", "", dir.c_str())) {
    loader_->SetReportText(kNoShortcutText);
    loader_->ShowCancelButton(1);
  } else {
    // Both are attempted before either result is looked at. One of them is enough, since the
    // registry entry and the link each start the program with /e.
    int e = WriteUninstallEntry(exe.c_str());
    int u = CreateStartMenuLink(exe.c_str(), "MorvaneUninstall",
                                "Link to Morvane Uninstall Program", "/e", dir.c_str());
    if (e || u) {
      loader_->failed = 0;
    } else {
      loader_->SetReportText(kNoUninstallText);
      loader_->ShowCancelButton(1);
    }
  }
  loader_->keepCancelHidden = 0;
  loader_->SetStatus("");
  return 1;
}

// Only a proposal: the user can still edit the directory in the field before it is checked.
void MVInstallFlow::ProposeDirectory(OVString* installDir) {
  std::string parent = ReadRegistryString(kCurrentVersionKey, "ProgramFilesDir", 1);
  if (parent.empty()) parent = os::defaultProgramFilesFolder();
  OVConstString name(kStartMenuFolderName);
  *installDir = JoinPath(OVString(parent.c_str()), &name);
}

// Returns 1 like a completed installation; the caller has to read installDeclined to tell them
// apart.
int MVInstallFlow::NotInstalled() {
  loader_->installDeclined = 1;
  loader_->final = 1;
  loader_->SetCancelCaption("OK");
  loader_->ShowCancelButton(1);
  // Last: once the text is there, its OK can be pressed.
  loader_->SetStatus(kNotInstalledText);
  return 1;
}

// Sets no text and no mark: Run has already set `failed`, and the report text must be in place
// before this call.
int MVInstallFlow::Failed() {
  loader_->ShowCancelButton(1);
  return 1;
}

void MVInstallFlow::KeepEditorError() {
  // An editor without an error leaves the report text alone, so a message from the disk space
  // check is not lost.
  if (editor_.errorText()[0] != '\0') loader_->SetReportText(editor_.errorText());
}

// Nothing is written when one name could leave the directory or name a device.
bool MVInstallFlow::PayloadNamesArePlain() {
  for (const std::string& name : PayloadNames(editor_)) {
    if (!name.empty() && IsPlainProgramFileName(name.c_str())) continue;
    std::string text = "The installer holds a file with a name that cannot be installed: \"" +
                       name + "\". Nothing was installed.";
    DebugLog("%s", text.c_str());
    loader_->SetReportText(text.c_str());
    return false;
  }
  return true;
}

int MVInstallFlow::ShowReadme() {
  if (!editor_.HasResource(kReadmeName, kPayloadType)) return 0;
  uint32_t size = 0;
  const uint8_t* bytes = editor_.ExtractResource(kReadmeName, kPayloadType, &size);
  if (!bytes) return 0;
  uint32_t length = 0;
  while (length < size && bytes[length] != 0) ++length;
  MVEditFieldDescription box;
  {
    MVLoader::Guard guard(loader_);
    if (!loader_->readmeText) loader_->readmeText = new OVString;
    *loader_->readmeText =
        OVString(reinterpret_cast<const char*>(bytes), static_cast<int32_t>(length));
    box.text = loader_->readmeText;
  }
  box.role = MVEditFieldRole::kReadme;
  box.maxLength = static_cast<int>(length);
  if (loader_->screen) loader_->screen->ShowEditField(box);
  return 1;
}

// 0 means the directory exists or was created, 1 that the user wants to name another, 4 that the
// installation is to stop.
int MVInstallFlow::CheckDirectory(const char* dir) {
  if (os::isDirectory(dir)) return 0;
  if (!loader_->Ask("Directory does not exist. Do you wish to create it?", nullptr, 1, nullptr, -1))
    return 4;
  if (CreateDirectoryPath(dir)) return 0;
  return loader_->Ask("Unable to create directory. Do you wish to create a new directory?", nullptr,
                      1, nullptr, -1)
             ? 1
             : 4;
}

// 0 means write the file, 4 keep what is there. An existing card database is kept without a
// question, whatever the case of its name.
int MVInstallFlow::ConfirmOverwrite(const char* path) {
  if (!FileExists(path)) return 0;
  if (os::compareTextNoCase(BaseName(path).c_str(), kCardDatabaseName) == 0) return 4;
  std::string question = std::string("Overwrite ") + path + "?";
  return loader_->Ask(question.c_str(), nullptr, 1, nullptr, -1) ? 0 : 4;
}

int MVInstallFlow::ExtractPayloadFile(const char* name, const char* path, float start, float end) {
  if (ConfirmOverwrite(path) == 4) return 1;
  loader_->SetStatus((std::string("Extracting ") + path).c_str());
  if (!CheckDiskSpace(*loader_, freeSpaceQuery_, static_cast<int32_t>(editor_.ResourceSize(name)),
                      path))
    return 0;
  ExtractProgress progress;
  progress.window = loader_->screen ? loader_->screen->ExtractProgressWindow() : nullptr;
  progress.chunkSize = kExtractChunk;
  progress.start = start;
  progress.end = end;
  std::string partial = std::string(path) + kPartialEnding;
  os::deleteFile(partial.c_str());  // a left-over, or a link planted there: never written through
  if (!editor_.ExtractResourceToFile(name, partial.c_str(), &progress, kPayloadType)) {
    os::deleteFile(partial.c_str());
    return 0;
  }
  return PutInPlace(partial, path) ? 1 : 0;
}

// 1 built, 0 not built (the editor's or the disk check's text says why), -1
// a payload entry could not be removed.
int MVInstallFlow::BuildInstalledLoader(const std::string& exe) {
  // The copy is the program file less its payload; it needs that much room
  // beside whatever it replaces.
  int64_t needed = static_cast<int64_t>(editor_.ModuleFileSize()) -
                   static_cast<int64_t>(editor_.ResourceSize(kPayloadType));
  if (needed > 0 &&
      !CheckDiskSpace(*loader_, freeSpaceQuery_, static_cast<int32_t>(needed), exe.c_str()))
    return 0;
  loader_->SetStatus(("Building " + exe).c_str());
  os::beginBusyCursor();
  std::vector<std::string> names = PayloadNames(editor_);
  editor_.PrepareResourceUpdate();
  for (const std::string& name : names) {
    if (!editor_.RemoveResource(name.c_str())) {
      os::endBusyCursor();
      return -1;
    }
  }
  std::string partial = exe + kPartialEnding;
  os::deleteFile(partial.c_str());
  int built = editor_.EndResourceUpdate(partial.c_str());
  if (!built) {
    os::deleteFile(partial.c_str());
  } else if (!PutInPlace(partial, exe)) {
    built = 0;
  }
  os::endBusyCursor();
  return built;
}

int MVInstallFlow::CreateStartMenuLink(const char* target, const char* linkName,
                                       const char* description, const char* arguments,
                                       const char* workingDir) {
  std::string programs = ProgramsFolder();
  std::string folder = programs + os::kPathSeparator + kStartMenuFolderName;
  // If the program's own folder cannot be made, the link goes straight into the Programs folder
  // instead.
  if (!CreateDirectoryPath(folder.c_str())) folder = programs;
  std::string link = folder + os::kPathSeparator + linkName + os::kShellLinkExtension;
  return os::createShellLink(target, link.c_str(), description, arguments, workingDir) ? 1 : 0;
}

// Writes two values under one key, each through its own key object. 0 means the key could not be
// opened; the display name may already be written by then.
int MVInstallFlow::WriteUninstallEntry(const char* exePath) {
  {
    RegistryKey name(kUninstallKey, "DisplayName", 1, "");
    if (!name.OpenKey()) return 0;
    name.WriteString("Morvane");
    name.CloseKey();
  }
  RegistryKey command(kUninstallKey, "UninstallString", 1, "");
  if (!command.OpenKey()) return 0;
  // Quoted: under "C:\Program Files\..." an unquoted path would start
  // "C:\Program.exe" if one existed.
  std::string text = std::string("\"") + exePath + "\" /e";
  command.WriteString(text.c_str());
  command.CloseKey();
  return 1;
}

int MVLoader::RunInstall(OVString* installDir) {
  // The flow and its resource editor live for this one run.
  MVInstallFlow flow(this);
  return flow.Run(installDir);
}

void MVLoader::OnInstallCommand(int id) {
  if (id != kBrowseCommand) return;
  std::string chosen;
  // A cancelled dialog leaves the field as it is. The lock is taken only after the dialog has
  // closed, so it is not held while the user browses.
  if (!os::browseForFolder("Select Installation Directory", &chosen)) return;
  Guard guard(this);
  if (screen) screen->SetEditFieldText(chosen.c_str());
}

// Does nothing without a screen, so the flow can call it unconditionally.
void MVLoader::CreateProgressBar() {
  Guard guard(this);
  if (screen) screen->CreateProgressBar();
}

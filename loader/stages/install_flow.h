#pragma once
#include <string>

#include "core/files/file_utils.h"
#include "core/object/ov_string.h"
#include "loader/stages/disk_space.h"
#include "setup/resource_editor.h"

class MVLoader;

// Registry places the install and uninstall flows read and write.
inline constexpr char kShellFoldersKey[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
inline constexpr char kCurrentVersionKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
inline constexpr char kUninstallKey[] =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Morvane";
inline constexpr char kPayloadType[] = "MORVANE";
inline constexpr char kInstalledLoaderName[] = "Morvane.exe";
inline constexpr char kStartMenuFolderName[] = "Morvane";

// The Start menu's programs folder: the registry's "Programs" value, else the
// platform's default (empty on Windows, as an unreadable value leaves it).
std::string ProgramsFolder();

// One run of the install flow on the worker thread: consent, directory,
// extraction of the payload, the payload-free loader, shortcuts and the
// uninstall entry. It talks to the user only through the loader. The editor
// opens the program file when the flow starts and is closed when it ends.
//
// Every file it writes goes first to a temporary name in the installation
// directory and is moved into place only when complete, so a full disk or a
// failed write never leaves a truncated file behind a working shortcut, and a
// link at the file's name is replaced, never followed. Payload names are used
// only when they are plain file names.
class MVInstallFlow {
 public:
  // `freeSpaceQuery`: the volumes' free space (a test gives its own).
  explicit MVInstallFlow(MVLoader* loader, MVFreeSpaceQuery freeSpaceQuery = &GetFreeDiskSpace);
  // See MVLoader::RunInstall.
  int Run(OVString* installDir);

  // 1 when the read-me was put on the screen.
  int ShowReadme();
  // 0 ready, 1 ask for another directory, 4 give up.
  int CheckDirectory(const char* dir);
  // 0 write the file, 4 keep the existing one (always for the card database).
  int ConfirmOverwrite(const char* path);
  // 1 written or kept, 0 failed (reportText or the editor's error text says why).
  int ExtractPayloadFile(const char* name, const char* path, float start, float end);
  // 1/0. linkName is the entry's name without its ending.
  int CreateStartMenuLink(const char* target, const char* linkName, const char* description,
                          const char* arguments, const char* workingDir);
  // 1 when the uninstall string's key could be opened.
  int WriteUninstallEntry(const char* exePath);

 private:
  int NotInstalled();
  int Failed();  // an extraction or removal failure: the Cancel button again, reportText kept
  bool PayloadNamesArePlain();
  int BuildInstalledLoader(const std::string& exe);
  void KeepEditorError();
  void ProposeDirectory(OVString* installDir);

  MVLoader* loader_;
  MVFreeSpaceQuery freeSpaceQuery_;
  ResourceEditor editor_;
};

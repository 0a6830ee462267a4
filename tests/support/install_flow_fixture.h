#pragma once
// The install flow's tests run against the test installer: a PE program with
// the loader's resource layout. On POSIX it is named as the running program's
// file; on Windows its resources are linked into the test program itself. The
// registry is the test's own store on POSIX and the throw-away prefix's on
// Windows (the values changed are put back); the programs folder and the
// program files folder are directories of the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "loader/run/mv_loader.h"
#include "loader/screens/scripted_screen.h"
#include "loader/stages/install_flow.h"
#include "os/path.h"
#include "setup/registry_key.h"
#include "setup/resource_editor.h"
#include "setup/resource_module.h"
#include "tests/support/registry_sandbox.h"
#include "tests/support/temp_dir.h"

namespace installtest {

namespace fs = std::filesystem;

inline constexpr char kSep[2] = {os::kPathSeparator, '\0'};

// Each payload entry and the file it becomes: where names differ in case, the
// game files take the spelling the loader and the game look for.
struct PayloadFile {
  const char* entry;
  const char* spelled;
  std::string file() const { return os::kFileNamesIgnoreCase ? entry : spelled; }
};
inline const PayloadFile kPayload[] = {{"MORVANEIM.DLL", "MorvaneIM.dll"},
                                       {"MVMAIN.DLL", "MVMain.dll"},
                                       {"MVCARDS.MVD", "MVCards.mvd"},
                                       {"README.TXT", "Readme.txt"}};
// The file of one entry.
inline std::string Installed(const char* entry) {
  for (const PayloadFile& p : kPayload)
    if (std::string(p.entry) == entry) return p.file();
  return entry;
}

inline std::string FixtureData(const std::string& name) {
  return mvtest::ReadWholeFile(std::string(MV_FIXTURE_DATA) + "/" + name);
}

inline bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

inline std::string ReadValue(const char* key, const char* value, int machine) {
  RegistryKey registry(key, value, machine, "");
  char text[600] = {};
  if (!registry.OpenKey() || !registry.ReadString(text, sizeof text - 1)) return "<none>";
  registry.CloseKey();
  return text;
}

inline void WriteValue(const char* key, const char* value, int machine, const std::string& text) {
  RegistryKey registry(key, value, machine, "");
  ASSERT_TRUE(registry.OpenKey());
  ASSERT_TRUE(registry.WriteString(text.c_str()));
  registry.CloseKey();
}

// Every file below a directory, relative to it, with '/' between levels.
inline std::vector<std::string> FilesBelow(const std::string& dir) {
  std::vector<std::string> files;
  if (!fs::exists(dir)) return files;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    files.push_back(fs::relative(e.path(), dir).generic_string());
  std::sort(files.begin(), files.end());
  return files;
}

class InstallFlow : public ::testing::Test {
 protected:
  InstallFlow() {
    SetResourceModulePath(installer_.c_str());
    loader_.screen = &screen_;
    screen_.Build(&loader_, nullptr);
    fs::create_directories(programFiles_);
    savedProgramFiles_ = ReadValue(kCurrentVersionKey, "ProgramFilesDir", 1);
    savedPrograms_ = ReadValue(kShellFoldersKey, "Programs", 0);
    WriteValue(kCurrentVersionKey, "ProgramFilesDir", 1, programFiles_);
    WriteValue(kShellFoldersKey, "Programs", 0, programs_);
  }
  ~InstallFlow() override {
    SetResourceModulePath("");
    Restore(kCurrentVersionKey, "ProgramFilesDir", 1, savedProgramFiles_);
    Restore(kShellFoldersKey, "Programs", 0, savedPrograms_);
    RegistryKey(kUninstallKey, "", 1, "").DeleteKey();
  }
  static void Restore(const char* key, const char* value, int machine, const std::string& text) {
    if (text != "<none>") WriteValue(key, value, machine, text);
  }

  // Consent and the typed directory, then whatever the case adds.
  void ScriptConsentAndDirectory(const std::string& typed) {
    screen_.AddAnswer({kOkButtonId, "", "license agreement"});
    screen_.AddAnswer({kOkButtonId, typed, "Installation Directory:"});
  }

  std::string Dir() const { return programFiles_ + kSep + "Morvane" + kSep; }

  RegistrySandbox registry_;
  mvtest::TempDir temp_;
  std::string installer_ = MV_FIXTURE_STRIPPED;
  std::string programFiles_ = temp_.file("Program Files");
  std::string programs_ = temp_.file("Programs");
  std::string savedProgramFiles_, savedPrograms_;
  ScriptedScreen screen_;
  MVLoader loader_;
  OVString installDir_;
};

}  // namespace installtest

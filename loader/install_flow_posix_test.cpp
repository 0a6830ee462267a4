// The install flow natively, against the test installer (a PE program with the
// loader's resource layout) named as the running program's file, with a
// registry store and a Start menu of the test's own.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "loader/install_flow.h"
#include "loader/mv_loader.h"
#include "loader/scripted_screen.h"
#include "setup/registry_key.h"
#include "setup/registry_sandbox_test.h"
#include "setup/resource_editor.h"
#include "setup/resource_module.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Each payload entry and the file it becomes: names differ in case here, so
// the game files take the spelling the loader and the game look for.
struct PayloadFile {
  const char* entry;
  const char* file;
};
// The order is this table's own, not the install order: when MVMain.dll fails, MVCards.mvd is
// already in place although it stands later here. The entry name also picks the fixture file that
// holds the expected bytes.
const PayloadFile kPayload[] = {{"MORVANEIM.DLL", "MorvaneIM.dll"},
                                {"MVMAIN.DLL", "MVMain.dll"},
                                {"MVCARDS.MVD", "MVCards.mvd"},
                                {"README.TXT", "Readme.txt"}};

std::string FixtureData(const std::string& name) {
  return mvtest::ReadWholeFile(std::string(MV_FIXTURE_DATA) + "/" + name);
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

std::string ReadValue(const char* key, const char* value, int machine) {
  RegistryKey registry(key, value, machine, "");
  char text[600] = {};
  if (!registry.OpenKey() || !registry.ReadString(text, sizeof text - 1)) return "<none>";
  registry.CloseKey();
  return text;
}

// The ASSERT macros need a void function and leave only this one: a failed write is recorded as a
// failure, but the fixture's constructor goes on.
void WriteValue(const char* key, const char* value, int machine, const std::string& text) {
  RegistryKey registry(key, value, machine, "");
  ASSERT_TRUE(registry.OpenKey());
  ASSERT_TRUE(registry.WriteString(text.c_str()));
  registry.CloseKey();
}

// Every file below a directory, relative to it.
std::vector<std::string> FilesBelow(const std::string& dir) {
  std::vector<std::string> files;
  // A missing directory counts as empty, since the iterator would throw on it. Subdirectories are
  // listed as well as files.
  if (!fs::exists(dir)) return files;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    files.push_back(fs::relative(e.path(), dir).string());
  // Directory order is unspecified, so the list is sorted before it meets a fixed one. The order
  // is by byte, which puts MVMain.dll before Morvane.exe.
  std::sort(files.begin(), files.end());
  return files;
}

// The cases run RunInstall against a sandboxed registry and folders inside temp_, with the answers
// to its questions queued beforehand. Member order matters: registry_ is set up first and torn
// down last, temp_ must exist before the paths made from it, and screen_ stands before loader_ so
// that the loader pointing at it is destroyed first.
class InstallFlow : public ::testing::Test {
 protected:
  InstallFlow() {
    SetResourceModulePath(installer_.c_str());
    loader_.screen = &screen_;
    screen_.Build(&loader_, nullptr);
    fs::create_directories(programFiles_);
    // The proposed directory is built on this value, and the shortcuts go below the folder named
    // by the next one. That folder is named but not created, so a case that writes no shortcuts
    // finds nothing there.
    WriteValue(kCurrentVersionKey, "ProgramFilesDir", 1, programFiles_);
    WriteValue(kShellFoldersKey, "Programs", 0, programs_);
  }
  // The path is set through a free function, not held by the fixture, so it is reset here to keep
  // it from reaching a later test.
  ~InstallFlow() override { SetResourceModulePath(""); }

  // Consent and the typed directory, then whatever the case adds.
  void ScriptConsentAndDirectory(const std::string& typed) {
    // Each answer holds the button pressed, the text typed and words of the question it is meant
    // for.
    screen_.AddAnswer({kOkButtonId, "", "license agreement"});
    screen_.AddAnswer({kOkButtonId, typed, "Installation Directory:"});
  }

  std::string Dir() const { return programFiles_ + "/Morvane/"; }

  RegistrySandbox registry_;
  mvtest::TempDir temp_;
  std::string installer_ = MV_FIXTURE_STRIPPED;
  std::string programFiles_ = temp_.file("Program Files");
  std::string programs_ = temp_.file("Programs");
  ScriptedScreen screen_;
  MVLoader loader_;
  OVString installDir_;
};

TEST_F(InstallFlow, InstallsEveryFileTheLoaderShortcutsAndTheUninstallEntry) {
  ScriptConsentAndDirectory("");  // OK on the proposed directory
  screen_.AddAnswer({kOkButtonId, "", "Directory does not exist."});
  // RunInstall gives 1 in every case of these tests, the declined and failed ones included. The
  // outcome has to be read from failed and final.
  ASSERT_EQ(loader_.RunInstall(&installDir_), 1);
  EXPECT_EQ(loader_.failed, 0) << loader_.GetReportText().GetCString();
  EXPECT_EQ(std::string(installDir_.GetCString()), Dir());

  for (const PayloadFile& p : kPayload)
    EXPECT_EQ(mvtest::ReadWholeFile(Dir() + p.file), FixtureData(p.entry)) << p.file;
  // The installed loader is the installer program with its payload taken out and its other
  // resources kept, so both sides are checked: one resource that must be gone and one that must
  // remain.
  ResourceEditor installed((Dir() + "Morvane.exe").c_str());
  EXPECT_EQ(installed.HasResource(ResourceKey(), kPayloadType), 0) << "no payload in the copy";
  EXPECT_EQ(installed.HasResource("STUBSCREEN", "JPEG"), 1) << "the pictures stay";
  EXPECT_EQ(FilesBelow(Dir()), (std::vector<std::string>{"MVCards.mvd", "MVMain.dll", "Morvane.exe",
                                                         "MorvaneIM.dll", "Readme.txt"}))
      << "no partial file is left";

  std::string entry = mvtest::ReadWholeFile(programs_ + "/Morvane/Morvane.desktop");
  // The quotes are needed because the path contains a blank, in "Program Files". In the uninstall
  // entry the /e switch must stand outside them, or it would be read as part of the program's
  // name.
  EXPECT_NE(entry.find("Exec=\"" + Dir() + "Morvane.exe\"\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("Comment=Link to Morvane Executable\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("Path=" + Dir() + "\n"), std::string::npos) << entry;
  std::string uninstall = mvtest::ReadWholeFile(programs_ + "/Morvane/MorvaneUninstall.desktop");
  EXPECT_NE(uninstall.find("Exec=\"" + Dir() + "Morvane.exe\" /e\n"), std::string::npos)
      << uninstall;
  EXPECT_NE(uninstall.find("Comment=Link to Morvane Uninstall Program\n"), std::string::npos);
  EXPECT_EQ(ReadValue(kUninstallKey, "DisplayName", 1), "Morvane");
  EXPECT_EQ(ReadValue(kUninstallKey, "UninstallString", 1), "\"" + Dir() + "Morvane.exe\" /e");

  auto calls = screen_.Calls();
  // Contains compares whole lines, so the position and the read-me's length in bytes must both
  // match exactly.
  EXPECT_TRUE(
      Contains(calls, "edit\t0,104,346,182\t" + std::to_string(FixtureData("README.TXT").size())))
      << "the read-me beside the consent question";
  EXPECT_TRUE(Contains(calls, "status\tExtracting " + Dir() + "MVMain.dll"));
  EXPECT_TRUE(Contains(calls, "status\tBuilding " + Dir() + "Morvane.exe"));
  std::vector<std::string> progress;
  // The tab in the prefix keeps the separate "progress-bar" call out, and prefix and tab together
  // are the 9 characters cut off. Four payload files and the built loader make five steps of 0.2,
  // so six values are expected, counting the 0 at the start.
  for (const std::string& c : calls)
    if (c.rfind("progress\t", 0) == 0) progress.push_back(c.substr(9));
  EXPECT_EQ(progress, (std::vector<std::string>{"0.000000", "0.200000", "0.400000", "0.600000",
                                                "0.800000", "1.000000"}));
  EXPECT_TRUE(Contains(calls, "progress-bar"));
  EXPECT_EQ(loader_.keepCancelHidden, 0);
  EXPECT_EQ(loader_.final, 0) << "the worker asks whether to run it";
}

TEST_F(InstallFlow, DeclinedCancelledOrNotCreatedInstallsNothing) {
  struct Case {
    const char* what;
    std::vector<ScriptedScreen::Answer> answers;
  } cases[] = {
      {"consent declined", {{kCancelButtonId, "", "license agreement"}}},
      {"directory cancelled",
       {{kOkButtonId, "", "license agreement"}, {kCancelButtonId, "", "Installation Directory:"}}},
      {"directory not created",
       {{kOkButtonId, "", "license agreement"},
        {kOkButtonId, "", "Installation Directory:"},
        {kCancelButtonId, "", "Directory does not exist."}}},
  };
  // Each case gets a screen and loader of its own, since the flow leaves final, failed and the
  // button's caption changed. The folders and the registry are shared between the cases, so
  // anything one of them left behind would also fail those after it.
  for (const Case& c : cases) {
    ScriptedScreen screen;
    MVLoader loader;
    loader.screen = &screen;
    screen.Build(&loader, nullptr);
    for (const auto& a : c.answers) screen.AddAnswer(a);
    OVString dir;
    EXPECT_EQ(loader.RunInstall(&dir), 1) << c.what;
    EXPECT_EQ(screen.Status(), "Application will not be installed at this time.") << c.what;
    EXPECT_EQ(screen.Caption(kCancelButtonId), "OK") << c.what;
    EXPECT_TRUE(screen.ButtonVisible(kCancelButtonId)) << c.what;
    EXPECT_EQ(loader.final, 1) << c.what;
    EXPECT_EQ(loader.failed, 1) << c.what;
    // This holds for the last case too: refusing to create the directory must leave none behind.
    EXPECT_FALSE(fs::exists(Dir())) << c.what;
    EXPECT_TRUE(FilesBelow(programs_).empty()) << c.what;
    EXPECT_EQ(ReadValue(kUninstallKey, "UninstallString", 1), "<none>") << c.what;
    // Detaches the screen before both locals are destroyed.
    loader.screen = nullptr;
  }
}

// A second install asks before replacing each file but the card database,
// which it keeps as it is; No for the loader itself ends with OK and no
// shortcuts.
TEST_F(InstallFlow, ReinstallAsksToOverwriteAndKeepsTheCardDatabase) {
  fs::create_directories(Dir());
  for (const PayloadFile& p : kPayload) mvtest::WriteWholeFile(Dir() + p.file, "old");
  mvtest::WriteWholeFile(Dir() + "Morvane.exe", "old loader");
  ScriptConsentAndDirectory(Dir());
  for (const char* name : {"MorvaneIM.dll", "MVMain.dll", "Readme.txt"})
    screen_.AddAnswer({kOkButtonId, "", std::string("Overwrite ") + Dir() + name + "?"});
  // Cancel here declines only the loader's own file. The payload files have been replaced by then
  // and are not put back, which is why MVMain.dll is expected new below while failed is 1.
  screen_.AddAnswer({kCancelButtonId, "", "Overwrite " + Dir() + "Morvane.exe?"});
  ASSERT_EQ(loader_.RunInstall(&installDir_), 1);

  // Consent, directory, three payload files and the loader make six. The directory exists already,
  // so there is no question about creating it, and none may name the card database.
  EXPECT_EQ(screen_.Questions().size(), 6u);
  for (const std::string& q : screen_.Questions()) EXPECT_EQ(q.find("MVCards"), std::string::npos);
  EXPECT_EQ(mvtest::ReadWholeFile(Dir() + "MVCards.mvd"), "old") << "never replaced";
  EXPECT_EQ(mvtest::ReadWholeFile(Dir() + "MVMain.dll"), FixtureData("MVMAIN.DLL"));
  EXPECT_EQ(mvtest::ReadWholeFile(Dir() + "Morvane.exe"), "old loader");
  EXPECT_EQ(loader_.final, 1);
  EXPECT_EQ(loader_.failed, 1);
  EXPECT_EQ(screen_.Caption(kCancelButtonId), "OK");
  EXPECT_TRUE(FilesBelow(programs_).empty()) << "no shortcuts without a built loader";
}

// A file that cannot be written ends the flow with the editor's text and
// leaves neither it nor its temporary behind.
TEST_F(InstallFlow, AFileThatCannotBeWrittenEndsTheFlowWithNothingPartial) {
  // New files are written under their name plus .part first. A directory of that name with
  // something in it can be neither opened as a file nor simply deleted, so writing MVMain.dll has
  // to fail. Creating it also creates the install directory, which saves the question about that.
  fs::create_directories(Dir() + "MVMain.dll.part/blocker");
  ScriptConsentAndDirectory(Dir());
  ASSERT_EQ(loader_.RunInstall(&installDir_), 1);
  EXPECT_EQ(loader_.failed, 1);
  EXPECT_EQ(std::string(loader_.GetReportText().GetCString()),
            "Cannot open specified resource file for output.");
  EXPECT_TRUE(screen_.ButtonVisible(kCancelButtonId));
  EXPECT_FALSE(fs::exists(Dir() + "MVMain.dll"));
  // The .part entry is the blocking directory made above, not a leftover. Readme.txt and
  // Morvane.exe are absent because the flow stops at the first failure.
  EXPECT_EQ(FilesBelow(Dir()),
            (std::vector<std::string>{"MVCards.mvd", "MVMain.dll.part", "MVMain.dll.part/blocker",
                                      "MorvaneIM.dll"}))
      << "the files before it in the table are in place";
}

// Links in the directory are replaced, never written through; an empty
// directory is asked for again; without its own Start-menu folder the entries
// go straight into the programs folder.
TEST_F(InstallFlow, LinksAreReplacedNotFollowed) {
  fs::create_directories(Dir());
  std::string outside = temp_.file("outside");
  mvtest::WriteWholeFile(outside, "outside");
  // Two ways out of the directory are laid: a link at a final name and one at a temporary name.
  // Writing through either would change the outside file, whose text is checked afterwards.
  fs::create_symlink(outside, Dir() + "Readme.txt");
  fs::create_symlink(outside, Dir() + "MVMain.dll.part");
  fs::create_directories(programs_);
  // A plain file with the folder's name keeps the folder from being created, which forces the
  // entries into programs_ itself.
  ASSERT_TRUE(mvtest::WriteWholeFile(programs_ + "/Morvane", "a file where the folder would go"));
  screen_.AddAnswer({kOkButtonId, "", "license agreement"});
  screen_.AddAnswer({kOkButtonId, "", "Installation Directory:"});  // typed nothing
  screen_.AddAnswer({kOkButtonId, Dir(), "Installation Directory:"});
  // Only Readme.txt brings an overwrite question. For MVMain.dll just the temporary name is taken,
  // not the final one.
  screen_.AddAnswer({kOkButtonId, "", "Overwrite " + Dir() + "Readme.txt?"});
  ASSERT_EQ(loader_.RunInstall(&installDir_), 1);
  EXPECT_EQ(loader_.failed, 0) << loader_.GetReportText().GetCString();
  EXPECT_EQ(mvtest::ReadWholeFile(outside), "outside");
  EXPECT_FALSE(fs::is_symlink(Dir() + "Readme.txt"));
  EXPECT_EQ(mvtest::ReadWholeFile(Dir() + "Readme.txt"), FixtureData("README.TXT"));
  EXPECT_EQ(mvtest::ReadWholeFile(Dir() + "MVMain.dll"), FixtureData("MVMAIN.DLL"));
  EXPECT_TRUE(fs::exists(programs_ + "/Morvane.desktop"));
  EXPECT_TRUE(fs::exists(programs_ + "/MorvaneUninstall.desktop"));
}

// An installer whose payload names a path: refused before anything is written.
TEST_F(InstallFlow, APayloadNameThatIsNoPlainFileNameIsRefused) {
  std::string bytes = mvtest::ReadWholeFile(installer_);
  std::string plain, hostile;
  // Resource names are stored as UTF-16, so each ASCII letter is followed by a zero byte. Both
  // names have ten characters, so 20 bytes replace 20 and no offset in the program file moves.
  for (char c : std::string("MVMAIN.DLL")) plain += std::string(1, c) + '\0';
  for (char c : std::string("..\\AIN.DLL")) hostile += std::string(1, c) + '\0';
  size_t at = bytes.find(plain);
  ASSERT_NE(at, std::string::npos);
  bytes.replace(at, plain.size(), hostile);
  installer_ = temp_.file("hostile.exe");
  ASSERT_TRUE(mvtest::WriteWholeFile(installer_, bytes));
  SetResourceModulePath(installer_.c_str());

  ScriptConsentAndDirectory(Dir());
  fs::create_directories(Dir());
  ASSERT_EQ(loader_.RunInstall(&installDir_), 1);
  EXPECT_EQ(loader_.failed, 1);
  EXPECT_NE(std::string(loader_.GetReportText().GetCString()).find("\"..\\AIN.DLL\""),
            std::string::npos)
      << loader_.GetReportText().GetCString();
  // The one entry is the Morvane directory made by the test. Unlike after a failed write, not even
  // the files that come before MVMain.dll are there, so the names must be checked before the first
  // file is extracted.
  EXPECT_TRUE(FilesBelow(temp_.path() + "/Program Files").size() == 1) << "only the directory";
  EXPECT_TRUE(FilesBelow(programs_).empty());
}

}  // namespace

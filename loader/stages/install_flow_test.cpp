#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/files/file_utils.h"
#include "os/error.h"
#include "os/shell.h"
#include "tests/support/install_flow_fixture.h"

namespace {

using namespace installtest;

TEST_F(InstallFlow, InstallsEveryFileTheLoaderShortcutsAndTheUninstallEntry) {
  ScriptConsentAndDirectory("");  // OK on the proposed directory
  screen_.AddAnswer({kOkButtonId, "", "Directory does not exist."});
  ASSERT_EQ(loader_.RunInstall(&installDir_), 1);
  EXPECT_EQ(loader_.failed, 0) << loader_.GetReportText().GetCString();
  EXPECT_EQ(std::string(installDir_.GetCString()), Dir());

  for (const PayloadFile& p : kPayload)
    EXPECT_EQ(mvtest::ReadWholeFile(Dir() + p.file()), FixtureData(p.entry)) << p.file();
  ResourceEditor installed((Dir() + "Morvane.exe").c_str());
  EXPECT_EQ(installed.HasResource(ResourceKey(), kPayloadType), 0) << "no payload in the copy";
  EXPECT_EQ(installed.HasResource("STUBSCREEN", "JPEG"), 1) << "the pictures stay";
  std::vector<std::string> expected = {"Morvane.exe"};
  for (const PayloadFile& p : kPayload) expected.push_back(p.file());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(FilesBelow(Dir()), expected) << "no partial file is left";

  std::string menu = programs_ + kSep + "Morvane" + kSep;
  EXPECT_TRUE(fs::exists(menu + "Morvane" + os::kShellLinkExtension));
  EXPECT_TRUE(fs::exists(menu + "MorvaneUninstall" + os::kShellLinkExtension));
  EXPECT_EQ(ReadValue(kUninstallKey, "DisplayName", 1), "Morvane");
  EXPECT_EQ(ReadValue(kUninstallKey, "UninstallString", 1), "\"" + Dir() + "Morvane.exe\" /e");

  auto calls = screen_.Calls();
  EXPECT_TRUE(
      Contains(calls, "edit\treadme\t" + std::to_string(FixtureData("README.TXT").size())))
      << "the read-me beside the consent question";
  EXPECT_TRUE(Contains(calls, "status\tExtracting " + Dir() + Installed("MVMAIN.DLL")));
  EXPECT_TRUE(Contains(calls, "status\tBuilding " + Dir() + "Morvane.exe"));
  std::vector<std::string> progress;
  for (const std::string& c : calls)
    if (c.rfind("progress\t", 0) == 0) progress.push_back(c.substr(9));
  EXPECT_EQ(progress, (std::vector<std::string>{"0.000000", "0.200000", "0.400000", "0.600000",
                                                "0.800000", "1.000000"}));
  EXPECT_TRUE(Contains(calls, "progress-bar"));
  EXPECT_EQ(loader_.keepCancelHidden, 0);
  EXPECT_EQ(os::busyCursorDepth(), 0) << "every busy cursor ended";
  EXPECT_EQ(loader_.final, 0) << "the worker asks whether to run it";
}

// Each case answers one question more than the one before and then cancels, which stops the flow
// at each of its first three questions.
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
    // Declining sets both final and failed, and the Cancel button comes back with the caption OK.
    EXPECT_EQ(loader.final, 1) << c.what;
    EXPECT_EQ(loader.failed, 1) << c.what;
    EXPECT_FALSE(fs::exists(Dir())) << c.what;
    EXPECT_TRUE(FilesBelow(programs_).empty()) << c.what;
    EXPECT_EQ(ReadValue(kUninstallKey, "UninstallString", 1), "<none>") << c.what;
    // The loader is declared after the screen and so destroyed before it; with the pointer
    // cleared, its destructor finds no screen to act on.
    loader.screen = nullptr;
  }
}

// A second install asks before replacing each file but the card database,
// which it keeps as it is; No for the loader itself ends with OK and no
// shortcuts.
TEST_F(InstallFlow, ReinstallAsksToOverwriteAndKeepsTheCardDatabase) {
  fs::create_directories(Dir());
  for (const PayloadFile& p : kPayload) mvtest::WriteWholeFile(Dir() + p.file(), "old");
  mvtest::WriteWholeFile(Dir() + "Morvane.exe", "old loader");
  ScriptConsentAndDirectory(Dir());
  // The answers follow the entries' name order. The card database would come second, but gets no
  // answer because it is kept unasked.
  for (const char* entry : {"MORVANEIM.DLL", "MVMAIN.DLL", "README.TXT"})
    screen_.AddAnswer({kOkButtonId, "", "Overwrite " + Dir() + Installed(entry) + "?"});
  screen_.AddAnswer({kCancelButtonId, "", "Overwrite " + Dir() + "Morvane.exe?"});
  ASSERT_EQ(loader_.RunInstall(&installDir_), 1);

  // Consent, directory, three payload files and the loader: 2 + 3 + 1 = 6. The directory exists,
  // so nothing asks to create it.
  EXPECT_EQ(screen_.Questions().size(), 6u);
  for (const std::string& q : screen_.Questions())
    EXPECT_EQ(q.find(Installed("MVCARDS.MVD")), std::string::npos);
  EXPECT_EQ(mvtest::ReadWholeFile(Dir() + Installed("MVCARDS.MVD")), "old") << "never replaced";
  // Files replaced before the refusal stay replaced; the flow does not bring the old ones back.
  EXPECT_EQ(mvtest::ReadWholeFile(Dir() + Installed("MVMAIN.DLL")), FixtureData("MVMAIN.DLL"));
  EXPECT_EQ(mvtest::ReadWholeFile(Dir() + "Morvane.exe"), "old loader");
  EXPECT_EQ(loader_.final, 1);
  EXPECT_EQ(loader_.failed, 1);
  EXPECT_EQ(screen_.Caption(kCancelButtonId), "OK");
  EXPECT_TRUE(FilesBelow(programs_).empty()) << "no shortcuts without a built loader";
}

// A file that cannot be written ends the flow with the editor's text and
// leaves neither it nor its temporary behind.
TEST_F(InstallFlow, AFileThatCannotBeWrittenEndsTheFlowWithNothingPartial) {
  std::string blocked = Installed("MVMAIN.DLL");
  // A directory stands where the temporary file would be created, so opening that for output
  // fails. The child inside keeps it from being removed as an empty directory.
  fs::create_directories(Dir() + blocked + ".part" + kSep + "blocker");
  ScriptConsentAndDirectory(Dir());
  ASSERT_EQ(loader_.RunInstall(&installDir_), 1);
  EXPECT_EQ(loader_.failed, 1);
  EXPECT_EQ(std::string(loader_.GetReportText().GetCString()),
            "Cannot open specified resource file for output.");
  EXPECT_TRUE(screen_.ButtonVisible(kCancelButtonId));
  EXPECT_FALSE(fs::exists(Dir() + blocked));
  // MVMAIN.DLL is third in name order: the two entries before it are complete, and README.TXT is
  // absent because the first failure ends the flow.
  std::vector<std::string> expected = {Installed("MORVANEIM.DLL"), Installed("MVCARDS.MVD"),
                                       blocked + ".part", blocked + ".part/blocker"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(FilesBelow(Dir()), expected) << "the files before it in the table are in place";
}

// A small volume under the install directory: its free figure is its size
// less the files written into it so far; a question about a path elsewhere
// fails.
struct SmallVolume {
  // Static, because FreeSpace is handed to the loader by address and has no object to read from;
  // both are set before each run.
  static std::string root;
  static uint64_t size;
  static bool FreeSpace(const char* path, uint64_t* freeBytes) {
    *freeBytes = 0;
    // The match must begin at position 0. Dir() ends in a separator, so a sibling folder whose
    // name merely starts alike is refused.
    if (std::string(path).rfind(root, 0) != 0) {
      os::setLastError(os::kErrPathNotFound);
      return false;
    }
    // Counted afresh at each question, so files written since the last one lower the figure. When
    // they exceed the volume the answer is 0, where the unsigned difference would wrap to a huge
    // number.
    uint64_t used = 0;
    for (const auto& e : fs::recursive_directory_iterator(root))
      if (e.is_regular_file()) used += e.file_size();
    *freeBytes = used < size ? size - used : 0;
    return true;
  }
};
std::string SmallVolume::root;
uint64_t SmallVolume::size = 0;

uint64_t PayloadBytes(const char* entry) { return FixtureData(entry).size(); }

// A disk that fills up stops the flow at the file that no longer fits,
// before anything of it is written, with the shortfall in figures.
TEST_F(InstallFlow, AFullDiskStopsBeforeTheFileThatDoesNotFit) {
  uint64_t payload = 0;
  for (const PayloadFile& p : kPayload) payload += PayloadBytes(p.entry);
  // The installed loader is the program file less its payload.
  uint64_t loader = ResourceEditor().ModuleFileSize() - payload;
  uint64_t secondFile = PayloadBytes("MVCARDS.MVD");  // entries are in name order
  struct Case {
    const char* what;
    uint64_t volume;
    uint64_t needed;
    std::vector<std::string> left;
    int ok;  // the OK ending rather than Cancel
  } cases[] = {
      {"room for the first payload file only",
       PayloadBytes("MORVANEIM.DLL") + secondFile - 1,
       secondFile,
       {Installed("MORVANEIM.DLL")},
       0},
      {"room for the payload but not the loader",
       payload + loader - 1,
       loader,
       {Installed("MORVANEIM.DLL"), Installed("MVCARDS.MVD"), Installed("MVMAIN.DLL"),
        Installed("README.TXT")},
       1},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(Dir());
    fs::create_directories(Dir());
    SmallVolume::root = Dir();
    SmallVolume::size = c.volume;
    ScriptedScreen screen;
    MVLoader loader;
    loader.screen = &screen;
    screen.Build(&loader, nullptr);
    screen.AddAnswer({kOkButtonId, "", "license agreement"});
    screen.AddAnswer({kOkButtonId, Dir(), "Installation Directory:"});
    OVString dir;
    ASSERT_EQ(MVInstallFlow(&loader, &SmallVolume::FreeSpace).Run(&dir), 1);

    EXPECT_EQ(std::string(loader.GetReportText().GetCString()),
              "Not enough disk space. You needs " + std::to_string(c.needed) +
                  " bytes but you only have " + std::to_string(c.needed - 1) + " bytes left.");
    EXPECT_EQ(loader.failed, 1);
    EXPECT_EQ(loader.final, c.ok);
    EXPECT_TRUE(screen.ButtonVisible(kCancelButtonId));
    EXPECT_EQ(screen.Caption(kCancelButtonId), c.ok ? "OK" : "Cancel");
    std::sort(c.left.begin(), c.left.end());
    EXPECT_EQ(FilesBelow(Dir()), c.left) << "no partial file, no loader";
    for (const PayloadFile& p : kPayload) {
      if (!Contains(c.left, p.file())) continue;
      EXPECT_EQ(mvtest::ReadWholeFile(Dir() + p.file()), FixtureData(p.entry)) << p.file();
    }
    EXPECT_TRUE(FilesBelow(programs_).empty()) << "no shortcuts";
    EXPECT_EQ(ReadValue(kUninstallKey, "UninstallString", 1), "<none>");
    EXPECT_EQ(os::busyCursorDepth(), 0);
    loader.screen = nullptr;
  }
}

}  // namespace

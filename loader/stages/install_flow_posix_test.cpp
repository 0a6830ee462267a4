// The install flow's cases that need POSIX: its start-menu entries as
// desktop entries, links in the directory, and installers other than the
// running program (a hostile one, none at all).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/install_flow_fixture.h"

namespace {

using namespace installtest;

// The two start-menu entries start the installed loader from its directory,
// the second with the uninstall switch.
TEST_F(InstallFlow, TheStartMenuEntriesStartTheInstalledLoader) {
  ScriptConsentAndDirectory("");
  screen_.AddAnswer({kOkButtonId, "", "Directory does not exist."});
  ASSERT_EQ(loader_.RunInstall(&installDir_), 1);
  EXPECT_EQ(loader_.failed, 0) << loader_.GetReportText().GetCString();
  std::string menu = programs_ + "/Morvane/";
  std::string entry = mvtest::ReadWholeFile(menu + "Morvane.desktop");
  EXPECT_NE(entry.find("Exec=\"" + Dir() + "Morvane.exe\"\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("Comment=Link to Morvane Executable\n"), std::string::npos) << entry;
  EXPECT_NE(entry.find("Path=" + Dir() + "\n"), std::string::npos) << entry;
  std::string uninstall = mvtest::ReadWholeFile(menu + "MorvaneUninstall.desktop");
  EXPECT_NE(uninstall.find("Exec=\"" + Dir() + "Morvane.exe\" /e\n"), std::string::npos)
      << uninstall;
  EXPECT_NE(uninstall.find("Comment=Link to Morvane Uninstall Program\n"), std::string::npos);
}

// Links in the directory are replaced, never written through; an empty
// directory is asked for again; without its own Start-menu folder the entries
// go straight into the programs folder.
TEST_F(InstallFlow, LinksAreReplacedNotFollowed) {
  fs::create_directories(Dir());
  std::string outside = temp_.file("outside");
  mvtest::WriteWholeFile(outside, "outside");
  fs::create_symlink(outside, Dir() + "Readme.txt");
  fs::create_symlink(outside, Dir() + "MVMain.dll.part");
  fs::create_directories(programs_);
  ASSERT_TRUE(mvtest::WriteWholeFile(programs_ + "/Morvane", "a file where the folder would go"));
  screen_.AddAnswer({kOkButtonId, "", "license agreement"});
  screen_.AddAnswer({kOkButtonId, "", "Installation Directory:"});  // typed nothing
  screen_.AddAnswer({kOkButtonId, Dir(), "Installation Directory:"});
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
  EXPECT_EQ(FilesBelow(programFiles_), std::vector<std::string>{"Morvane"}) << "only the directory";
  EXPECT_TRUE(FilesBelow(programs_).empty());
}

// Not an installer: nothing but the progress bar happens.
TEST(InstallFlowWithoutPayload, OnlyMakesTheProgressBar) {
  RegistrySandbox registry;
  SetResourceModulePath("");
  ScriptedScreen screen;
  MVLoader loader;
  loader.screen = &screen;
  screen.Build(&loader, nullptr);
  OVString dir;
  EXPECT_EQ(loader.RunInstall(&dir), 0);
  EXPECT_EQ(screen.Calls(), (std::vector<std::string>{"build", "progress-bar"}));
  EXPECT_EQ(loader.failed, 0);
}

}  // namespace

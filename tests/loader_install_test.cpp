// The console program installs from an installer file and uninstalls again,
// as a user runs it: a home directory, a Start menu (freedesktop) and a
// registry store of the test's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/command_posix.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

using Result = mvtest::CommandResult;

// Runs morvane as `program` in its directory with `arguments`, every question
// answered Yes, standard input empty.
Result RunMorvane(const mvtest::TempDir& home, const std::string& program,
                  const std::string& arguments) {
  std::string dir = fs::path(program).parent_path().string();
  std::string command = "cd '" + dir + "' && env -u XDG_DATA_HOME HOME='" + home.path() +
                        "' MV_REGISTRY_DIR='" + home.file("registry") + "' MV_LOCK_DIR='" +
                        home.path() + "' timeout 60 '" + program + "' --plain --answer yes " +
                        arguments + " </dev/null 2>&1";
  return mvtest::RunCommand(command);
}

TEST(ConsoleInstall, InstallsFromTheInstallerAndUninstallsAgain) {
  mvtest::TempDir home;
  std::string program = home.file("morvane");
  fs::copy_file(MV_MORVANE_PROGRAM, program);
  Result install =
      RunMorvane(home, program, std::string("--installer '") + MV_FIXTURE_STRIPPED + "'");
  std::string dir = home.file("Morvane");
  EXPECT_TRUE(Has(install, "Do you agree to the terms of the license agreement")) << install.output;
  EXPECT_TRUE(Has(install, "Installation Directory:")) << install.output;
  for (const char* name :
       {"MorvaneIM.dll", "MVMain.dll", "MVCards.mvd", "Readme.txt", "Morvane.exe"})
    EXPECT_TRUE(fs::is_regular_file(dir + "/" + name)) << name << "\n" << install.output;
  EXPECT_EQ(mvtest::ReadWholeFile(dir + "/MVMain.dll"),
            mvtest::ReadWholeFile(std::string(MV_FIXTURE_DATA) + "/MVMAIN.DLL"));
  std::string menu = home.file(".local/share/applications/Morvane");
  std::string uninstallEntry = mvtest::ReadWholeFile(menu + "/MorvaneUninstall.desktop");
  EXPECT_NE(uninstallEntry.find("Exec=\"" + dir + "/Morvane.exe\" /e"), std::string::npos)
      << uninstallEntry;
  EXPECT_TRUE(Has(install, "Installation complete. Do you wish to run the application now?"))
      << install.output;

  // The uninstall runs from the installation, as its menu entry starts it.
  std::string installed = dir + "/morvane";
  fs::copy_file(MV_MORVANE_PROGRAM, installed);
  Result uninstall = RunMorvane(home, installed, "/e");
  EXPECT_TRUE(Has(uninstall, "Are you sure you want to uninstall Morvane?")) << uninstall.output;
  EXPECT_TRUE(Has(uninstall, "Uninstall complete.")) << uninstall.output;
  for (const char* name :
       {"MorvaneIM.dll", "MVMain.dll", "MVCards.mvd", "Readme.txt", "Morvane.exe"})
    EXPECT_FALSE(fs::exists(dir + "/" + name)) << name;
  EXPECT_FALSE(fs::exists(menu));
  EXPECT_FALSE(
      fs::exists(home.file("registry/HKEY_LOCAL_MACHINE/SOFTWARE/Microsoft/Windows/"
                           "CurrentVersion/Uninstall/Morvane")));
}

}  // namespace

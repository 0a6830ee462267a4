// The console program installs from an installer file and uninstalls again,
// as a user runs it: a home directory, a Start menu (freedesktop) and a
// registry store of the test's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/loader_test_support.h"
#include "tests/support/command_posix.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

using Result = mvtest::CommandResult;

// Runs morvane as `program` in its directory with `arguments`, every question
// answered Yes, standard input empty; or, with `answers`, the questions
// answered by those lines on standard input.
Result RunMorvane(const mvtest::TempDir& home, const std::string& program,
                  const std::string& arguments, const std::string& answers = "") {
  std::string dir = fs::path(program).parent_path().string();
  std::string input = home.file("answers.txt");
  if (!mvtest::WriteWholeFile(input, answers)) return {};
  std::string command = "cd '" + dir + "' && env -u XDG_DATA_HOME HOME='" + home.path() +
                        "' MV_REGISTRY_DIR='" + home.file("registry") + "' MV_LOCK_DIR='" +
                        home.path() + "' timeout 60 '" + program + "' --plain " +
                        (answers.empty() ? "--answer yes " : "") + arguments + " <'" + input +
                        "' 2>&1";
  return mvtest::RunCommand(command);
}

// A finished install whose "run now?" is answered No exits 0.
TEST(ConsoleInstall, AFinishedInstallExitsZero) {
  mvtest::TempDir home;
  std::string program = home.file("morvane");
  fs::copy_file(MV_MORVANE_PROGRAM, program);
  // Consent, the proposed directory, creating it, and No to running it.
  Result install = RunMorvane(
      home, program, std::string("--installer '") + MV_FIXTURE_STRIPPED + "'", "y\n\ny\nn\n");
  EXPECT_EQ(0, install.exitCode) << install.output;
  EXPECT_TRUE(Has(install, "* When you are ready to run the game")) << install.output;
  EXPECT_FALSE(fs::exists(home.file("Morvane/Debug.log"))) << "something ran there";
}

// Installed, the installation is run at once by this native loader (its
// Morvane.exe is the Windows program), which updates it from the server; the
// uninstall then removes all the loader put there.
TEST(ConsoleInstall, InstallsRunsTheInstallationAndUninstallsAgain) {
  // It lists the one file the installer does not carry.
  loadertest::Content content("file MVSound.dll 0\n", false);
  loadertest::LoopbackServer server(content, "127.0.0.162");
  ASSERT_TRUE(server.ok);
  mvtest::TempDir home;
  std::string program = home.file("morvane");
  fs::copy_file(MV_MORVANE_PROGRAM, program);
  Result install = RunMorvane(
      home, program, std::string("--installer '") + MV_FIXTURE_STRIPPED + "' /C 127.0.0.162");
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
  // The installed copy's run: the update fetched what the payload lacks into
  // the installation, and its log is there.
  EXPECT_TRUE(fs::exists(dir + "/MVSound.dll") &&
              mvtest::ReadWholeFile(dir + "/MVSound.dll") ==
                  mvtest::ReadWholeFile(content.Path("files/MVSound.dll")))
      << install.output;
  EXPECT_NE(mvtest::ReadWholeFile(dir + "/Debug.log").find("Started logging"), std::string::npos);
  EXPECT_EQ(1, install.exitCode) << "the Windows game cannot be handed over here\n"
                                 << install.output;
  EXPECT_TRUE(Has(install, "Could not load MVMain.dll")) << install.output;

  // The uninstall runs from the installation, as its menu entry starts it.
  std::string installed = dir + "/morvane";
  fs::copy_file(MV_MORVANE_PROGRAM, installed);
  Result uninstall = RunMorvane(home, installed, "/e");
  EXPECT_EQ(0, uninstall.exitCode) << uninstall.output;
  EXPECT_TRUE(Has(uninstall, "Are you sure you want to uninstall Morvane?")) << uninstall.output;
  EXPECT_TRUE(Has(uninstall, "Uninstall complete.")) << uninstall.output;
  for (const char* name : {"MorvaneIM.dll", "MVMain.dll", "MVCards.mvd", "Readme.txt",
                           "Morvane.exe", "MVSound.dll", "MVInstalled.lst", "Debug.log"})
    EXPECT_FALSE(fs::exists(dir + "/" + name)) << name;
  EXPECT_FALSE(fs::exists(home.file("registry/HKEY_CURRENT_USER/SOFTWARE/Olvarin")))
      << "the maker's key";
  EXPECT_FALSE(fs::exists(menu));
  EXPECT_FALSE(
      fs::exists(home.file("registry/HKEY_LOCAL_MACHINE/SOFTWARE/Microsoft/Windows/"
                           "CurrentVersion/Uninstall/Morvane")));
}

}  // namespace

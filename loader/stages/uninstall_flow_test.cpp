// The uninstall flow on both targets: files of a loader directory of the
// test's own, Start-menu entries in a programs folder of its own, and the
// registry (a store of its own on POSIX, the throw-away prefix's on Windows).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/files/file_utils.h"
#include "loader/run/mv_loader.h"
#include "loader/screens/scripted_screen.h"
#include "loader/stages/install_flow.h"
#include "loader/stages/uninstall_flow.h"
#include "os/path.h"
#include "os/shell.h"
#include "setup/registry_key.h"
#include "setup/registry_store.h"
#include "tests/support/registry_sandbox.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// As the installer writes them; the flow's own list spells the card database
// "Mvcards.mvd", which must still find it.
const char* const kFiles[] = {"Morvane.exe", "MorvaneIM.dll", "MVMain.dll", "MVCards.mvd",
                              "Readme.txt"};
// A string rather than a single character, so that joining it to paths with + appends text.
const char kSep[2] = {os::kPathSeparator, '\0'};

// Returns void because the ASSERT macros need it. A failed one leaves only this helper; the
// calling test goes on with the failure recorded.
void WriteValue(const std::string& key, const char* value, int machine, const std::string& text) {
  RegistryKey registry(key.c_str(), value, machine, "");
  ASSERT_TRUE(registry.OpenKey());
  ASSERT_TRUE(registry.WriteString(text.c_str()));
  registry.CloseKey();
}

std::string ReadValue(const std::string& key, const char* value, int machine) {
  RegistryKey registry(key.c_str(), value, machine, "");
  char text[300] = {};
  if (!registry.OpenKey()) return "<none>";
  if (!registry.ReadString(text, sizeof text - 1)) text[0] = '\0';
  registry.CloseKey();
  return text;
}

// Whether the key was there; opening makes it, so a key found missing is
// taken away again.
bool KeyExists(const std::string& key, int machine) {
  RegistryKey registry(key.c_str(), "", machine, "");
  if (!registry.OpenKey()) return false;
  bool existed = registry.disposition() == regstore::kOpenedExistingKey;
  registry.CloseKey();
  // Only the key itself is taken away again. Parents that the opening made are left, so a check of
  // an outer key has to come before one of a key inside it.
  if (!existed) registry.DeleteKey();
  return existed;
}

// Sets up a whole installation for each test: game directory, Start-menu folder and registry keys,
// with a loader and a scripted screen pointed at them. Googletest builds a new fixture for each
// test, so what one test deletes is there again for the next.
class UninstallFlow : public ::testing::Test {
 protected:
  UninstallFlow() {
    // Has to be read before the next line overwrites it with the temporary folder; the destructor
    // writes it back.
    savedPrograms_ = ReadValue(kShellFoldersKey, "Programs", 0);
    WriteValue(kShellFoldersKey, "Programs", 0, programs_);
    fs::create_directories(game_);
    for (const char* name : kFiles) mvtest::WriteWholeFile(game_ + kSep + name, name);
    mvtest::WriteWholeFile(game_ + kSep + "Debug.log", "log");
    // What the updates fetched, as their list names it, and a file of the
    // player's own beside it.
    mvtest::WriteWholeFile(game_ + kSep + "MVSound.dll", "fetched");
    mvtest::WriteWholeFile(game_ + kSep + "MVInstalled.lst", "mvinstalled 1\n");
    mvtest::WriteWholeFile(game_ + kSep + "notes.txt", "mine");
    mvtest::WriteWholeFile(temp_.file("outside.dll"), "not in the directory");
    fs::create_directories(menu_);
    for (const char* name : {"Morvane", "MorvaneUninstall"})
      mvtest::WriteWholeFile(menu_ + kSep + name + os::kShellLinkExtension, "link");
    WriteValue("SOFTWARE\\Olvarin\\Morvane\\1.0", "ExecutableSource", 0, "7");
    // Four cases in one list: an installed file named again, a fetched file, a file that is not on
    // disk, and a name that climbs out of the directory to outside.dll. That last file really
    // exists, so a deletion through the list would show.
    WriteValue("SOFTWARE\\Olvarin\\Morvane\\1.0", "RequiredProgramFiles", 0,
               std::string("Morvane.exe\tMVSound.dll\tMVGone.dll\t..") + kSep + "outside.dll");
    // Lies two levels below the tree that the flow deletes, so the deletion has to go down through
    // subkeys.
    WriteValue("AppEvents\\Schemes\\Apps\\Morvane\\Morvane_Won\\.Current", "", 0, "won.wav");
    // One of the sixteen labels in the flow's list. The other fifteen are absent, so each full run
    // also meets keys that it cannot find.
    WriteValue("AppEvents\\EventLabels\\Morvane_Won", "", 0, "Won");
    WriteValue(kUninstallKey, "DisplayName", 1, "Morvane");
    loader_.loaderDirectory = OVString(game_.c_str());
    loader_.screen = &screen_;
    screen_.Build(&loader_, nullptr);
  }
  ~UninstallFlow() override {
    if (savedPrograms_ == "<none>") savedPrograms_.clear();
    WriteValue(kShellFoldersKey, "Programs", 0, savedPrograms_);
    // A test that declines or fails leaves keys behind, so everything the constructor wrote is
    // removed here whatever the test did.
    RegistryKey("SOFTWARE\\Olvarin", "", 0, "").DeleteTree();
    RegistryKey("AppEvents\\Schemes\\Apps\\Morvane", "", 0, "").DeleteTree();
    RegistryKey("AppEvents\\EventLabels\\Morvane_Won", "", 0, "").DeleteKey();
    RegistryKey(kUninstallKey, "", 1, "").DeleteKey();
  }

  // Members are built in this order and destroyed in reverse. The paths need temp_ first, menu_
  // needs programs_, and loader_ comes last so that it goes before the screen it points to.
  RegistrySandbox registry_;
  mvtest::TempDir temp_;
  std::string game_ = temp_.file("game");
  std::string programs_ = temp_.file("Programs");
  std::string menu_ = programs_ + kSep + "Morvane";
  std::string savedPrograms_;
  ScriptedScreen screen_;
  MVLoader loader_;
};

TEST_F(UninstallFlow, RemovesFilesLinksTheirFolderAndEveryKey) {
  screen_.AddAnswer({kOkButtonId, "", "Are you sure you want to uninstall Morvane?"});
  EXPECT_EQ(MVUninstallFlow(&loader_).Run(), 0);
  for (const char* name : kFiles) EXPECT_FALSE(fs::exists(game_ + kSep + name)) << name;
  for (const char* name : {"MVSound.dll", "MVInstalled.lst", "Debug.log"})
    EXPECT_FALSE(fs::exists(game_ + kSep + name)) << name;
  EXPECT_TRUE(fs::exists(game_ + kSep + "notes.txt")) << "only what the program put there goes";
  EXPECT_TRUE(fs::exists(temp_.file("outside.dll"))) << "a name that leaves the directory";
  EXPECT_FALSE(fs::exists(menu_));
  EXPECT_TRUE(fs::exists(programs_));
  // (Opening a key makes its parents: the maker's key is looked at first.)
  EXPECT_FALSE(KeyExists("SOFTWARE\\Olvarin", 0)) << "the maker's key, emptied";
  EXPECT_FALSE(KeyExists("AppEvents\\Schemes\\Apps\\Morvane", 0));
  EXPECT_FALSE(KeyExists("AppEvents\\EventLabels\\Morvane_Won", 0));
  EXPECT_FALSE(KeyExists(kUninstallKey, 1));
  EXPECT_EQ(screen_.Status(), "Uninstall complete.") << "keys already gone are no failure";
  EXPECT_EQ(screen_.Message(), "");
  EXPECT_EQ(screen_.Caption(kCancelButtonId), "OK");
  EXPECT_TRUE(screen_.ButtonVisible(kCancelButtonId));
}

// What cannot be removed is listed, and the flow goes on past it.
TEST_F(UninstallFlow, ListsWhatCouldNotBeRemoved) {
  for (const std::string& path : {game_ + kSep + "MVCards.mvd",
                                  menu_ + kSep + "MorvaneUninstall" + os::kShellLinkExtension}) {
    fs::remove(path);
    fs::create_directories(path + kSep + "inside");
  }
  screen_.AddAnswer({kOkButtonId, "", "uninstall"});
  EXPECT_EQ(MVUninstallFlow(&loader_).Run(), 0);
  EXPECT_EQ(screen_.Message(), std::string("Uninstall complete with the following errors: ") +
                                   "Could not delete " + kSep + "Mvcards.mvd, " + kSep +
                                   "MorvaneUninstall" + os::kShellLinkExtension);
  EXPECT_EQ(screen_.Status(), "");
  EXPECT_FALSE(fs::exists(game_ + kSep + "Readme.txt")) << "files after the failure still go";
  EXPECT_FALSE(KeyExists(kUninstallKey, 1));
}

// The maker's key stays while it holds something besides the program's tree.
TEST_F(UninstallFlow, KeepsTheMakersKeyWhileItHoldsMore) {
  for (bool value : {false, true}) {
    const std::string kept = value ? "SOFTWARE\\Olvarin" : "SOFTWARE\\Olvarin\\Other";
    WriteValue(kept, "Owner", 0, "someone");
    WriteValue("SOFTWARE\\Olvarin\\Morvane\\1.0", "ExecutableSource", 0, "7");
    screen_.AddAnswer({kOkButtonId, "", "uninstall"});
    EXPECT_EQ(MVUninstallFlow(&loader_).Run(), 0);
    EXPECT_EQ(ReadValue(kept, "Owner", 0), "someone") << kept;
    EXPECT_FALSE(KeyExists("SOFTWARE\\Olvarin\\Morvane", 0));
    RegistryKey("SOFTWARE\\Olvarin", "", 0, "").DeleteTree();
  }
}

TEST_F(UninstallFlow, NoTouchesNothingAndEndsTheRun) {
  screen_.AddAnswer({kCancelButtonId, "", "uninstall"});
  EXPECT_EQ(MVUninstallFlow(&loader_).Run(), 0);
  for (const char* name : kFiles) EXPECT_TRUE(fs::exists(game_ + kSep + name)) << name;
  for (const char* name : {"MVSound.dll", "MVInstalled.lst", "Debug.log"})
    EXPECT_TRUE(fs::exists(game_ + kSep + name)) << name;
  EXPECT_TRUE(fs::exists(menu_ + kSep + "Morvane" + os::kShellLinkExtension));
  EXPECT_EQ(ReadValue(kUninstallKey, "DisplayName", 1), "Morvane");
  EXPECT_EQ(ReadValue("SOFTWARE\\Olvarin\\Morvane\\1.0", "ExecutableSource", 0), "7");
  EXPECT_EQ(loader_.final, 1);
  EXPECT_TRUE(loader_.IsDone());
}

}  // namespace

// What only Windows does: a program file held open by another program cannot
// be replaced, so the new version waits beside it until the next start.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/files/file_utils.h"
#include "loader/run/mv_loader.h"
#include "loader/screens/scripted_screen.h"
#include "loader/stages/mv_download_file.h"
#include "loader/stages/program_file_replacement.h"
#include "loader/stages/program_update.h"
#include "net/cs.h"
#include "os/file.h"
#include "os/thread.h"
#include "tests/support/registry_sandbox.h"
#include "tests/support/request_test_peer.h"
#include "tests/support/temp_dir.h"

namespace {

using reqtest::Bytes;
using reqtest::Words;
using reqtest::operator+=;

TEST(UpdateProgramFileWin32, AnOldFileThatCannotBeReplacedGetsItsNewVersionAtTheNextStart) {
  RegistrySandbox registry;
  mvtest::TempDir dir;
  std::string old = dir.file("MVSound.dll");
  ASSERT_TRUE(mvtest::WriteWholeFile(old, "old sound"));
  os::File held;  // exclusive: no rename while it is open
  ASSERT_TRUE(held.open(old.c_str(), os::File::Mode::kReadWrite));

  Bytes content(300, 'n');
  Bytes block = Words({206, 3, 0});
  block += content;
  ASSERT_EQ(0, csStartup());
  ScriptedScreen screen;
  auto loader = std::make_unique<MVLoader>();
  loader->screen = &screen;
  screen.Build(loader.get(), nullptr);
  loader->loaderDirectory = OVString(dir.path().c_str());
  auto peer = std::make_unique<reqtest::ReplyingPeer>(
      std::vector<Bytes>{Words({204, 3, 300, 0, 4096}), block});
  loader->connections.executablesConnection = csConnect("127.0.0.1", peer->port(), 5000);
  ASSERT_GE(loader->connections.executablesConnection, 0);
  auto saved = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());  // where the report file goes
  auto update = std::make_unique<MVProgramUpdate>(*loader, loader->connections);
  {
    MVDownloadFile file("MVSound.dll", 4, &loader->lock);
    EXPECT_EQ(0, update->UpdateProgramFile(&file));
  }
  update->errorFile.close();
  std::filesystem::current_path(saved);
  EXPECT_EQ(1, update->errorsReported);
  update.reset();
  // The peer goes before the socket layer, which the loader ends.
  loader->connections.Disconnect(cs::kServerExecutables);
  peer.reset();
  loader.reset();
  held.close();
  EXPECT_EQ("old sound", mvtest::ReadWholeFile(old));
  EXPECT_EQ(std::string(300, 'n'), mvtest::ReadWholeFile(old + ".new"));
  EXPECT_EQ("Could not rename file " + old +
                " to a backup. The new file MVSound.dll will be saved as MVSound.dll.new. Please "
                "delete the old file and rename the new one to replace it when this process is "
                "complete.\n",
            mvtest::ReadWholeFile(dir.file("downloaderrors.txt")));
  // Once the other program lets go, the next start moves it in.
  RecoverProgramFiles(dir.path(), {"MVSound.dll"});
  EXPECT_EQ(std::string(300, 'n'), mvtest::ReadWholeFile(old));
  EXPECT_FALSE(FileExists((old + ".new").c_str()));
  EXPECT_TRUE(DamagedProgramFiles(dir.path()).empty());
}

// The installed loader is held by the program that started the copy until it
// has ended: the copy waits for it rather than leave its new loader beside.
TEST(UpdateProgramFileWin32, AHeldLoaderIsReplacedOnceItsHolderLetsGo) {
  mvtest::TempDir dir;
  std::string loader = dir.file("Morvane.exe");
  ASSERT_TRUE(mvtest::WriteWholeFile(loader, "old loader"));
  ASSERT_TRUE(mvtest::WriteWholeFile(loader + ".new", "new loader"));
  os::File held;
  ASSERT_TRUE(held.open(loader.c_str(), os::File::Mode::kReadWrite));
  EXPECT_EQ(ReplaceResult::kNotMoved, ReplaceProgramFile(dir.path(), "Morvane.exe", 0));
  // The holder ends a moment later (whenever it does, the replacement must
  // follow it; the moment only makes the retry likely).
  std::thread holder([&] {
    os::sleep(300);
    held.close();
  });
  EXPECT_EQ(ReplaceResult::kDone, ReplaceProgramFile(dir.path(), "Morvane.exe", 10000));
  holder.join();
  EXPECT_EQ("new loader", mvtest::ReadWholeFile(loader));
}

}  // namespace

// Connections that outlive their use: a whole run in this process against a
// Main server that ends a session after 300 ms without a request, while the
// run spends far longer on a slowed Executables server. The Main connection
// the server closed meanwhile is opened again for the card database, and the
// run ends in the hand-over.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "loader/run/mv_loader.h"
#include "loader/run/run_flow.h"
#include "loader/screens/scripted_screen.h"
#include "os/file.h"
#include "tests/loader_test_support.h"

namespace {

TEST(LoaderConnections, AConnectionTheServerClosedWhileAnotherWasInUseIsOpenedAgain) {
  loadertest::RegistrySandbox registry;
  mvtest::TempDir loaderDir;
  std::string report = loaderDir.file("game-report.txt");
  setenv("MV_DEMO_GAME_REPORT", report.c_str(), 1);
  const std::string game = MV_NATIVE_GAME_DIR;
  ASSERT_TRUE(
      os::copyFile((game + "/MVMain.dll").c_str(), loaderDir.file("MVMain.dll").c_str(), false));
  ASSERT_TRUE(os::copyFile((game + "/MorvaneIM.dll").c_str(),
                           loaderDir.file("MorvaneIM.dll").c_str(), false));

  // One program file of 16 blocks, each block 60 ms late: about a second on
  // the Executables connection, several times the Main server's idle limit.
  std::string big = mvtest::ReadWholeFile(std::string(MV_DEMO_PROGRAM_FILES) + "/MVMain.dll");
  ASSERT_FALSE(big.empty());
  big.resize(1u << 20, 'p');
  loadertest::Content mainContent{"server 127.0.0.144 8\n", false};
  loadertest::Content bigContent{"", false};
  for (loadertest::Content* content : {&mainContent, &bigContent}) {
    ASSERT_TRUE(mvtest::WriteWholeFile(content->Path("files/MVBig.dll"), big));
    std::ofstream(content->Path("mvserver.conf"), std::ios::app) << "file MVBig.dll 0\n";
  }
  mvserver::SessionConfig brief;
  brief.idleTimeoutMs = 300;
  loadertest::LoopbackServer main(mainContent, "127.0.0.143", brief);
  mvserver::SessionConfig slow;
  slow.faults.delayMs = 60;
  loadertest::LoopbackServer executables(bigContent, "127.0.0.144", slow);
  ASSERT_TRUE(main.ok && executables.ok);

  ScriptedScreen screen;
  screen.AddAnswer({kOkButtonId, "", "Your MVCards.mvd does not exist."});
  MVRunSettings settings;
  settings.screen = &screen;
  settings.loaderDirectory = loaderDir.path().c_str();
  settings.commandLine = "/C 127.0.0.143";
  settings.showCommand = 5;
  // A run that fails instead ends with its text, which this dismisses.
  std::atomic<bool> over{false};
  std::thread user([&] {
    for (size_t seen = 0; !over && !screen.RunEnded(); seen = screen.WaitForCall(seen, 100)) {
      if (!screen.Message().empty() && screen.Caption(kCancelButtonId) == "OK")
        screen.Click(kCancelButtonId);
    }
  });
  EXPECT_EQ(0, RunLoader(settings));
  over = true;
  user.join();
  unsetenv("MV_DEMO_GAME_REPORT");

  EXPECT_TRUE(mvtest::ReadWholeFile(loaderDir.file("MVBig.dll")) == big);
  // The Main server did end the unused session; the run still handed over,
  // with the whole card database, and no message but the question.
  EXPECT_NE(std::string::npos, mvtest::ReadWholeFile(main.logPath).find("idle time-out"));
  std::string played = mvtest::ReadWholeFile(report);
  EXPECT_NE(std::string::npos, played.find("MorvaneMain cards=")) << played;
  EXPECT_EQ(std::string::npos, played.find("MorvaneMain cards=-1")) << played;
  EXPECT_EQ(1u, screen.Questions().size());
  EXPECT_EQ("", screen.Message());
}

}  // namespace

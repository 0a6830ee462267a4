// A connection lost in the middle of a database stage or of a program file,
// through the fault proxy on 127.0.0.230 and .232 (the servers behind them on
// .231 and .233): the stage opens it again and goes on, and the database and
// the files end as the server's; a Cancel while it waits to try again ends
// the stage at once.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "loader/run/mv_loader.h"
#include "loader/screens/scripted_screen.h"
#include "loader/stages/database_upgrade.h"
#include "net/cs.h"
#include "os/thread.h"
#include "tests/database_test_support.h"
#include "tests/loader_process.h"
#include "tests/loader_test_support.h"
#include "tests/support/fault_proxy_posix.h"
#include "tests/upgrade_test_fixture.h"

namespace {

constexpr char kProxy[] = "127.0.0.230";
constexpr char kServer[] = "127.0.0.231";

// The upgrade's runs through the proxy.
class LoaderReconnect : public loadertest::UpgradeTest {
 protected:
  MVLoader& NewRun() { return UpgradeTest::NewRun(kProxy); }
};

TEST_F(LoaderReconnect, AStageWhoseConnectionIsLostGoesOnAndTheDatabaseEndsAsTheServers) {
  struct Case {
    const char* what;
    std::vector<std::string> proxy;
    uint32_t idleMs = kCsDefaultIdleTimeoutMs;
  } cases[] = {
      // The Media connection (the second) carries the images, the Main one the rest.
      {"reset in the middle of an image", {"--fault", "cut:down:7", "--fault-connection", "2"}},
      {"reset in the middle of a card", {"--fault", "cut:down:12", "--fault-connection", "1"}},
      {"closed after the first cards", {"--fault", "close:down:900", "--fault-connection", "1"}},
      {"silent past the idle limit",
       {"--fault", "stall:down:900:4000", "--fault-connection", "1"},
       1000},
  };
  loadertest::Content content;
  loadertest::LoopbackServer server(content, kServer);
  ASSERT_TRUE(server.ok);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::remove(Database().c_str());
    mvtest::FaultProxy proxy(kProxy, kServer, c.proxy);
    ASSERT_TRUE(proxy.ok);
    MVLoader& loader = NewRun();
    csSetIdleTimeout(c.idleMs);
    ASSERT_EQ(MVDatabaseUpgrade(&loader, &loader.connections).UpgradeDatabase(), 0)
        << loader.GetReportText().GetCString();
    EXPECT_NE(proxy.Fired(), "") << "the fault never fired";
    EXPECT_EQ(loadertest::Totals(Database()), ServerTotals());
    EXPECT_EQ(loadertest::Check(Database()), "ok");
    csSetIdleTimeout(kCsDefaultIdleTimeoutMs);
    loader_.reset();
  }
}

// The stage on a thread of its own, as the worker runs it.
struct StageThread {
  static int Run(void* argument) {
    auto* loader = static_cast<MVLoader*>(argument);
    return MVDatabaseUpgrade(loader, &loader->connections).UpgradeDatabase();
  }
};

TEST_F(LoaderReconnect, TheWaitBeforeTryingAgainIsASafePointAndCancelEndsItAtOnce) {
  loadertest::Content content;
  loadertest::LoopbackServer server(content, kServer);
  ASSERT_TRUE(server.ok);
  mvtest::FaultProxy proxy(kProxy, kServer, {"--fault", "cut:down:7", "--fault-connection", "2"});
  ASSERT_TRUE(proxy.ok);
  MVLoader& loader = NewRun();
  // A wait far longer than the test waits for anything below.
  for (uint32_t& wait : loader.connections.reopenWaitsMs) wait = 600000;
  os::Thread stage;
  ASSERT_TRUE(stage.start(&StageThread::Run, &loader));
  for (int i = 0; i < 1500 && proxy.Fired().empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_NE(proxy.Fired(), "");
  // The exit question's pause is obeyed in the wait; then Yes ends the run.
  stage.requestPause();
  EXPECT_TRUE(stage.waitResting(30000));
  loader.cancelEvent.set();
  stage.resume();
  // Far less than the 600 s wait: only the cancel can have ended it.
  ASSERT_TRUE(stage.wait(30000));
  EXPECT_EQ(stage.exitCode(), kStageCancelled);
  EXPECT_EQ(loadertest::Check(Database(), true), "ok");
}

TEST(LoaderReconnectFiles, ADownloadWhoseConnectionIsLostGoesOnAndTheFilesEndAsTheServers) {
  constexpr char kFilesProxy[] = "127.0.0.232";
  constexpr char kFilesServer[] = "127.0.0.233";
  struct Case {
    const char* what;
    std::vector<std::string> proxy;
  } cases[] = {
      // The Executables connection is the second: the first file's blocks, a
      // plain file; the second file, sent compressed.
      {"reset in the middle of a block", {"--fault", "cut:down:12", "--fault-connection", "2"}},
      {"closed in the compressed file",
       {"--fault", "close:down:3000000", "--fault-connection", "2"}},
  };
  loadertest::RegistrySandbox registry;
  loadertest::LargeFilesContent content(kFilesProxy);
  loadertest::LoopbackServer server(content, kFilesServer);
  ASSERT_TRUE(server.ok);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    mvtest::TempDir dir;
    std::string game = dir.file("game");
    std::filesystem::create_directory(game);
    std::filesystem::copy_file(MV_MORVANE_PROGRAM, game + "/morvane");
    mvtest::FaultProxy proxy(kFilesProxy, kFilesServer, c.proxy);
    ASSERT_TRUE(proxy.ok);
    loadertest::LoaderProcess run(game, game + "/morvane", kFilesProxy);
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.Finish(120000)) << run.Output();
    EXPECT_NE(proxy.Fired(), "") << "the fault never fired";
    // From the bytes received, not from the start.
    std::string log = mvtest::ReadWholeFile(game + "/Debug.log");
    EXPECT_NE(log.find("goes on from byte "), std::string::npos) << log;
    EXPECT_EQ(log.find("goes on from byte 0\n"), std::string::npos) << log;
    for (const char* name : loadertest::kLargeProgramFiles) {
      // Compared whole, but not printed: they are programs.
      EXPECT_TRUE(content.File(name) == mvtest::ReadWholeFile(game + "/" + name)) << name << "\n"
                                                                                  << run.Output();
    }
    EXPECT_EQ(loadertest::Check(game + "/MVCards.mvd"), "ok");
  }
}

}  // namespace

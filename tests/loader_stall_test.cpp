// Runs that hang somewhere: a server name lookup that stalls, where the
// primary loop keeps answering while the connect thread waits for the
// resolver, and Cancel with Yes to the exit question ends the run within a
// bound, the lookup still stalled (no name reaches the system's resolver: the
// lookup seam stands in for it); and a worker caught in a long call that is no
// safe point, while the end of the run keeps answering the window.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "loader/run/mv_loader.h"
#include "loader/run/run_flow.h"
#include "loader/screens/scripted_screen.h"
#include "os/socket.h"
#include "os/sync.h"
#include "tests/loader_test_support.h"
#include "tests/support/temp_dir.h"

namespace {

// A resolver that answers only when the test lets it.
os::Event gLookupEntered, gLookupRelease;
std::atomic<int> gLookupsEnded{0};
bool StallingLookup(const char*, uint32_t*) {
  gLookupEntered.set();
  gLookupRelease.wait(os::kInfinite);
  ++gLookupsEnded;
  return false;
}

// Polls `done` until it holds or `ms` have passed.
template <class Condition>
bool WaitUntil(Condition done, int ms) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

struct StalledLookupTest : ::testing::Test {
  StalledLookupTest() {
    gLookupEntered.reset();
    gLookupRelease.reset();
    gLookupsEnded = 0;
    os::setHostLookup(&StallingLookup);
  }
  ~StalledLookupTest() override {
    gLookupRelease.set();
    // Every abandoned lookup comes back before the seam is restored.
    WaitUntil([] { return gLookupsEnded > 0 || !gLookupEntered.isSet(); }, 10000);
    os::setHostLookup(nullptr);
  }
  loadertest::RegistrySandbox registry;
  mvtest::TempDir loaderDir;
  ScriptedScreen screen;
};

TEST_F(StalledLookupTest, TheLoopAnswersAndCancelEndsTheRun) {
  std::atomic<bool> ended{false};
  std::thread run([&] {
    MVRunSettings settings;
    settings.screen = &screen;
    settings.loaderDirectory = loaderDir.path().c_str();
    settings.commandLine = "/C stalled.example";
    RunLoader(settings);
    ended = true;
  });
  ASSERT_TRUE(gLookupEntered.wait(30000)) << "the connect thread never asked for the name";

  // The loop handles what reaches the window while the lookup stalls.
  screen.PostConnectCountdown();
  EXPECT_TRUE(WaitUntil(
      [&] { return screen.Status().find("seconds remaining)") != std::string::npos; }, 10000))
      << "the count-down was not shown: " << screen.Status();

  // Cancel, Yes to the exit question: the run ends although the lookup has not
  // returned. Without a database the end message waits for its OK.
  screen.AddAnswer({kOkButtonId, "", "exit"});
  screen.Click(kCancelButtonId);
  EXPECT_TRUE(WaitUntil([&] { return ended || screen.Caption(kCancelButtonId) == "OK"; }, 10000))
      << "the run did not end while the lookup stalled";
  EXPECT_EQ(0, gLookupsEnded) << "the lookup returned after all";
  if (!ended) screen.Click(kCancelButtonId);
  EXPECT_TRUE(WaitUntil([&] { return ended.load(); }, 10000));
  gLookupRelease.set();
  run.join();
  EXPECT_FALSE(screen.Questions().empty());
}

// A start of the connect thread that takes long and is no safe point: it
// notes a stop request and goes on until released.
os::Event gStartRelease, gStopSeen;
bool SlowStart(os::Thread*, os::Thread::Entry, void*) {
  while (!gStartRelease.wait(5)) {
    if (os::Thread::stopRequested()) gStopSeen.set();
  }
  return false;
}

// The starter that hands the connection manager the slow start.
struct SlowStarter : MVThreadStarter {
  bool Start(os::Thread* thread, os::Thread::Entry entry, void* argument) override {
    return SlowStart(thread, entry, argument);
  }
};

TEST(StuckWorkerTest, TheEndOfTheRunKeepsAnsweringWhileTheWorkerFinishesItsCall) {
  gStartRelease.reset();
  gStopSeen.reset();
  loadertest::RegistrySandbox registry;
  mvtest::TempDir loaderDir;
  ScriptedScreen screen;
  SlowStarter starter;
  std::atomic<bool> ended{false};
  std::thread run([&] {
    MVRunSettings settings;
    settings.screen = &screen;
    settings.loaderDirectory = loaderDir.path().c_str();
    settings.commandLine = "/C 127.0.0.150";
    settings.connectThreadStarter = &starter;
    RunLoader(settings);
    ended = true;
  });
  ASSERT_TRUE(WaitUntil([&] { return screen.ButtonVisible(kCancelButtonId); }, 30000));
  screen.AddAnswer({kOkButtonId, "", "exit"});
  screen.Click(kCancelButtonId);
  // The worker does not end within its second: it is asked to stop, and the
  // loop answers the window while it waits for the call to come back.
  ASSERT_TRUE(gStopSeen.wait(30000)) << "the worker was never asked to stop";
  screen.PostConnectCountdown();
  EXPECT_TRUE(WaitUntil(
      [&] { return screen.Status().find("seconds remaining)") != std::string::npos; }, 10000))
      << "the window was not answered while the run ended";
  EXPECT_FALSE(ended);
  gStartRelease.set();
  // Without a database the end message waits for its OK.
  EXPECT_TRUE(WaitUntil([&] { return screen.Caption(kCancelButtonId) == "OK"; }, 10000));
  screen.Click(kCancelButtonId);
  EXPECT_TRUE(WaitUntil([&] { return ended.load(); }, 10000));
  run.join();
}

}  // namespace

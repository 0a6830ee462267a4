// morvane, the console loader, killed with SIGKILL at random moments of a
// large card database upgrade from the reference server on 127.0.0.60: after
// every kill the database opens and passes mvdb check, and the run after the
// last kill ends with the totals of an uninterrupted run. MV_KILL_SEED=N
// replays the kill points of a run that printed seed N.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "os/file.h"
#include "tests/database_test_support.h"
#include "tests/loader_process.h"
#include "tests/loader_test_support.h"
#include "tools/mvdemo/demo_content.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr char kAddress[] = "127.0.0.60";
// The first status line of the upgrade once the database is open.
constexpr char kUpgradeStarted[] = "Updating images.";

// The scaled demo (1000 cards a step) with no server entries.
struct ScaledContent : loadertest::Content {
  explicit ScaledContent(int scale) {
    mvdemo::DemoContentOptions options;
    options.outDirectory = dir.file("content");
    options.programFilesDirectory = MV_DEMO_PROGRAM_FILES;
    options.scale = scale;
    std::string error;
    EXPECT_EQ(mvdemo::BuildDemoContent(options, &error), 0) << error;
    std::string conf = mvtest::ReadWholeFile(Path("mvserver.conf")), kept;
    std::istringstream lines(conf);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("server ", 0) != 0) kept += line + "\n";
    }
    EXPECT_TRUE(mvtest::WriteWholeFile(Path("mvserver.conf"), kept));
  }
};

// One run of morvane in a game directory (its own copy of the program, as an
// installed loader).
class LoaderRun : public loadertest::LoaderProcess {
 public:
  explicit LoaderRun(const std::string& game, const char* address = kAddress)
      : LoaderProcess(game, game + "/morvane", address) {}
};

constexpr int kKills = 20;
// Runs started at most: a run that finishes before its kill costs one.
constexpr int kMaxRuns = 60;

// The kill points' seed: MV_KILL_SEED replays a run, else a new one. Printed
// at once, so that a run that fails or hangs can be replayed.
uint32_t Seed() {
  const char* given = std::getenv("MV_KILL_SEED");
  uint32_t seed = given && *given ? static_cast<uint32_t>(std::strtoul(given, nullptr, 10))
                                  : std::random_device{}();
  std::printf("kill points from seed %u (MV_KILL_SEED=%u replays them)\n", seed, seed);
  std::fflush(stdout);
  return seed;
}

// A game directory holding nothing but the loader.
std::string NewGame(const mvtest::TempDir& dir, const std::string& name) {
  std::string game = dir.file(name);
  EXPECT_EQ(mkdir(game.c_str(), 0755), 0);
  std::string copy = "cp '" MV_MORVANE_PROGRAM "' '" + game + "/morvane'";
  EXPECT_EQ(std::system(copy.c_str()), 0);
  return game;
}

TEST(LoaderKill, KilledAtRandomMomentsTheDatabaseStaysGoodAndTheNextRunCompletes) {
  const uint32_t seed = Seed();
  std::mt19937 random(seed);
  loadertest::RegistrySandbox registry;
  ScaledContent content(3);
  loadertest::LoopbackServer server(content, kAddress);
  ASSERT_TRUE(server.ok);
  mvtest::TempDir dir;

  // The uninterrupted run: its totals, and how many lines its upgrade shows
  // (one a stored item).
  std::string whole = NewGame(dir, "whole");
  size_t upgradeLines = 0;
  {
    LoaderRun run(whole);
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.WaitFor(kUpgradeStarted, 120000)) << run.Output();
    size_t before = run.Lines();
    ASSERT_TRUE(run.Finish(300000));
    upgradeLines = run.Lines() - before;
  }
  std::vector<int32_t> expected = loadertest::Totals(whole + "/MVCards.mvd");
  for (uint32_t column = 0; column < 4; ++column) {
    EXPECT_EQ(static_cast<uint32_t>(expected[column]),
              server.snapshots->Current()->VersionTotal(column));
  }

  // Twenty kills at random points of the upgrade, each a few milliseconds
  // past a line (one a stored item). Each kill comes early enough in what is
  // left for the kills still to come; a run that ends before its kill has
  // finished the upgrade, which must then be whole, and the kills go on in a
  // fresh one. Only kills that landed inside an upgrade count.
  std::uniform_int_distribution<int> pause(0, 20);
  int killed = 0, passed = 0, runs = 0, games = 0;
  std::string game;
  size_t shown = 0;    // lines shown by the current upgrade's interrupted runs
  std::string stages;  // the status line each kill cut short
  auto freshGame = [&] {
    game = NewGame(dir, "killed-" + std::to_string(++games));
    shown = 0;
  };
  freshGame();
  while (killed < kKills && runs < kMaxRuns) {
    ++runs;
    SCOPED_TRACE("run " + std::to_string(runs) + " of game " + std::to_string(games));
    LoaderRun run(game);
    ASSERT_TRUE(run.started());
    bool upgrading = run.WaitFor(kUpgradeStarted, 120000);
    size_t base = run.Lines();
    size_t left = static_cast<size_t>(kKills - killed);
    size_t remaining = upgradeLines > shown ? upgradeLines - shown : 1;
    std::uniform_int_distribution<size_t> point(1, std::max<size_t>(1, remaining / (left + 1)));
    bool reached = upgrading && run.WaitForLines(base + point(random), 120000);
    if (reached) std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
    if (!reached || run.Ended()) {
      ASSERT_TRUE(run.Finish(300000));
      EXPECT_EQ(loadertest::Totals(game + "/MVCards.mvd"), expected) << run.Output();
      freshGame();
      continue;
    }
    run.Kill();
    ++killed;
    shown += run.Lines() - base;
    std::string output = run.Output();
    size_t last = output.rfind('\n', output.size() - 2);
    stages +=
        "  " + output.substr(last + 1, output.find_first_of("(\n", last + 1) - last - 1) + "\n";
    std::string check = loadertest::Check(game + "/MVCards.mvd", true);
    EXPECT_EQ(check, "ok");
    passed += check == "ok";
  }
  std::printf(
      "upgrade of %zu items; %d runs over %d upgrades; killed %d, opened and passed mvdb check "
      "%d; cut short at:\n%s",
      upgradeLines, runs, games, killed, passed, stages.c_str());
  EXPECT_EQ(killed, kKills) << "in " << kMaxRuns << " runs; seed " << seed;
  {
    LoaderRun run(game);
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(run.Finish(300000));
  }
  EXPECT_EQ(loadertest::Totals(game + "/MVCards.mvd"), expected);
}

// Killed in the middle of a program file's download: the part and its
// record stay, and the next run asks only for the rest of the file. A
// compressed file's part holds its compressed bytes as the server sent them.
void KillInADownloadAndGoOn(unsigned flags, const char* address) {
  loadertest::RegistrySandbox registry;
  loadertest::Content content;
  std::string big = content.AddFile("Big.dll", 2u << 20, flags);
  // Small blocks, each reply a little late: the download takes a while.
  mvserver::SessionConfig config;
  config.blockSize = 16384;
  config.faults.delayMs = 4;
  loadertest::LoopbackServer server(content, address, config);
  ASSERT_TRUE(server.ok);
  mvtest::TempDir dir;
  std::string game = NewGame(dir, "game");
  std::string part = game + "/Big.dll.part";
  {
    LoaderRun run(game, address);
    ASSERT_TRUE(run.started());
    bool halfway = false;
    for (auto end = Clock::now() + std::chrono::seconds(120); !halfway && Clock::now() < end;) {
      int64_t size = 0, modified = 0;
      halfway = os::fileSizeAndTime((part + ".rec").c_str(), &size, &modified) &&
                os::fileSizeAndTime(part.c_str(), &size, &modified) && size > (256 << 10);
      if (!halfway) {
        ASSERT_FALSE(run.Ended()) << run.Output();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(halfway) << run.Output();
    run.Kill();
  }
  LoaderRun again(game, address);
  ASSERT_TRUE(again.Finish(120000)) << again.Output();
  std::string log = mvtest::ReadWholeFile(game + "/Debug.log");
  EXPECT_NE(log.find("Resuming " + part + " at "), std::string::npos) << log;
  EXPECT_EQ(mvtest::ReadWholeFile(game + "/Big.dll"), big);
  int64_t size = 0, modified = 0;
  EXPECT_FALSE(os::fileSizeAndTime(part.c_str(), &size, &modified));
}

TEST(LoaderKill, KilledInADownloadTheNextRunGoesOnFromThePart) {
  KillInADownloadAndGoOn(0, "127.0.0.185");
}

TEST(LoaderKill, KilledInACompressedDownloadTheNextRunGoesOnFromThePart) {
  KillInADownloadAndGoOn(1, "127.0.0.211");
}

}  // namespace

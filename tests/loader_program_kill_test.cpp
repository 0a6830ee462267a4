// morvane, the console loader, stopped at random moments of a first update
// of large program files (SIGKILL, and SIGTERM, which is the Cancel button):
// after every stop no program file under its own name is anything but the
// server's, and the next run ends with every file byte-identical and the card
// database passing `mvdb check --structure`. Then the self-update against a
// server that keeps offering the loader, and against new loaders that are no
// loaders. Servers on 127.0.0.130 to 127.0.0.135.
//   MV_KILL_SEED=N replays the stop moments of an earlier run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "loader/stages/program_file_record.h"
#include "tests/database_test_support.h"
#include "tests/loader_process.h"
#include "tests/loader_test_support.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

const auto& kProgramFiles = loadertest::kLargeProgramFiles;

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Waits until `done` holds, at most `ms`.
template <class Condition>
bool WaitFor(Condition done, int ms) {
  for (auto end = Clock::now() + std::chrono::milliseconds(ms); !done();) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

using loadertest::LargeFilesContent;
using LoaderRun = loadertest::LoaderProcess;

// A game directory holding nothing but the loader, as `name`.
std::string NewGame(const mvtest::TempDir& dir, const std::string& game, const std::string& name) {
  std::string path = dir.file(game);
  EXPECT_EQ(mkdir(path.c_str(), 0755), 0);
  fs::copy_file(MV_MORVANE_PROGRAM, path + "/" + name);
  return path;
}

bool RecordIsDirty(const std::string& game) {
  ProgramFileRecord record(game);
  return record.Load() && record.dirty;
}

// The four servers: a fast pair for the runs that complete, and a slow pair
// (small blocks, each after a pause) whose update lasts about a second.
struct KillServers {
  KillServers() {
    mvserver::SessionConfig slow;
    slow.blockSize = 32u << 10;
    slow.faults.delayMs = 3;
    fastMain = std::make_unique<loadertest::LoopbackServer>(fast, "127.0.0.130");
    fastFiles = std::make_unique<loadertest::LoopbackServer>(fast, "127.0.0.132");
    slowMain = std::make_unique<loadertest::LoopbackServer>(slowContent, "127.0.0.131");
    slowFiles = std::make_unique<loadertest::LoopbackServer>(slowContent, "127.0.0.133", slow);
  }
  bool ok() const { return fastMain->ok && fastFiles->ok && slowMain->ok && slowFiles->ok; }
  LargeFilesContent fast{"127.0.0.132"};
  LargeFilesContent slowContent{"127.0.0.133"};
  std::unique_ptr<loadertest::LoopbackServer> fastMain, fastFiles, slowMain, slowFiles;
};

// What a stop left: every program file under its own name is absent or the
// server's; the number of files still to come.
size_t Unfinished(const LargeFilesContent& content, const std::string& game, std::string* wrong) {
  size_t missing = 0;
  for (const char* name : kProgramFiles) {
    std::string path = game + "/" + name;
    if (!fs::exists(path)) {
      ++missing;
    } else if (mvtest::ReadWholeFile(path) != content.File(name)) {
      *wrong += std::string(" ") + name;
    }
  }
  return missing;
}

TEST(LoaderProgramKill, StoppedAtRandomMomentsOfAFirstUpdateTheNextRunEndsWithEveryFileWhole) {
  loadertest::RegistrySandbox registry;
  KillServers servers;
  ASSERT_TRUE(servers.ok());
  mvtest::TempDir dir;
  std::string game = NewGame(dir, "game", "morvane");
  std::string program = game + "/morvane";

  // An uninterrupted run on the slow pair: when its program files are being
  // written, from its start.
  Clock::duration writingFrom{}, writingTo{};
  {
    auto start = Clock::now();
    LoaderRun run(game, program, "127.0.0.131");
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(WaitFor([&] { return RecordIsDirty(game) || run.Ended(); }, 60000));
    writingFrom = Clock::now() - start;
    ASSERT_TRUE(WaitFor([&] { return !RecordIsDirty(game) || run.Ended(); }, 60000));
    writingTo = Clock::now() - start;
    ASSERT_TRUE(run.Finish(120000)) << run.Output();
  }
  std::string wrong;
  ASSERT_EQ(0u, Unfinished(servers.fast, game, &wrong));
  ASSERT_EQ("", wrong);
  ASSERT_EQ("ok", loadertest::Check(game + "/MVCards.mvd", true));

  const char* replay = std::getenv("MV_KILL_SEED");
  uint32_t seed =
      replay ? static_cast<uint32_t>(std::strtoul(replay, nullptr, 10)) : std::random_device{}();
  std::printf("kill seed %u (MV_KILL_SEED=%u replays it); program files written %lld-%lld ms\n",
              seed, seed,
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(writingFrom).count()),
              static_cast<long long>(
                  std::chrono::duration_cast<std::chrono::milliseconds>(writingTo).count()));
  std::mt19937 random(seed);
  auto margin = std::chrono::milliseconds(30);
  std::uniform_int_distribution<int64_t> moment(
      std::max<int64_t>(
          0, std::chrono::duration_cast<std::chrono::microseconds>(writingFrom - margin).count()),
      std::chrono::duration_cast<std::chrono::microseconds>(writingTo + margin).count());

  struct Tally {
    int landed = 0, unfinished = 0, whole = 0, attempts = 0;
  };
  auto stopRuns = [&](int signal, int wanted, Tally* counts) {
    Tally& tally = *counts;
    while (tally.landed < wanted && tally.attempts < 4 * wanted) {
      ++tally.attempts;
      // A first update again: the program files and their record go; the
      // card database and the stored list stay.
      for (const char* name : kProgramFiles) fs::remove(game + "/" + name);
      fs::remove(game + "/" + kProgramFileRecordName);
      uintmax_t logBefore =
          fs::exists(game + "/Debug.log") ? fs::file_size(game + "/Debug.log") : 0;
      {
        auto start = Clock::now();
        LoaderRun run(game, program, "127.0.0.131");
        ASSERT_TRUE(run.started());
        auto at = start + std::chrono::microseconds(moment(random));
        while (Clock::now() < at && !run.Ended())
          std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (run.Ended()) continue;  // over before its moment
        run.Signal(signal);
        if (signal != SIGKILL) {
          ASSERT_TRUE(run.Finish(60000)) << run.Output();
        }
        // Inside the update: killed while the files were being written, or
        // the signal ended a file or the list.
        std::string log = mvtest::ReadWholeFile(game + "/Debug.log").substr(logBefore);
        bool inside = signal == SIGKILL ? RecordIsDirty(game)
                                        : log.find("stopped (-100)") != std::string::npos;
        if (!inside) continue;
      }
      ++tally.landed;
      std::string partial;
      size_t missing = Unfinished(servers.fast, game, &partial);
      EXPECT_EQ("", partial) << "a program file under its own name is not the server's";
      tally.unfinished += missing > 0;
      {
        LoaderRun next(game, program, "127.0.0.130");
        ASSERT_TRUE(next.started());
        ASSERT_TRUE(next.Finish(120000)) << next.Output();
      }
      std::string after;
      bool whole = Unfinished(servers.fast, game, &after) == 0 && after.empty();
      std::string check = loadertest::Check(game + "/MVCards.mvd", true);
      EXPECT_TRUE(whole) << after;
      EXPECT_EQ("ok", check);
      tally.whole += whole && check == "ok";
      for (const auto& entry : fs::directory_iterator(game)) {
        std::string name = entry.path().filename().string();
        EXPECT_TRUE(name.find(".part") == std::string::npos &&
                    name.find(".new") == std::string::npos)
            << "left over: " << name;
      }
    }
  };
  Tally killed, terminated;
  stopRuns(SIGKILL, 30, &killed);
  stopRuns(SIGTERM, 10, &terminated);
  std::printf(
      "SIGKILL: %d landed in the update (%d tries), %d left files to fetch, %d next runs ended "
      "byte-identical with the database checked\n"
      "SIGTERM: %d landed in the update (%d tries), %d left files to fetch, %d next runs ended "
      "byte-identical with the database checked\n",
      killed.landed, killed.attempts, killed.unfinished, killed.whole, terminated.landed,
      terminated.attempts, terminated.unfinished, terminated.whole);
  EXPECT_EQ(30, killed.landed);
  EXPECT_EQ(30, killed.whole);
  EXPECT_EQ(10, terminated.landed);
  EXPECT_EQ(10, terminated.whole);
}

// A file changed on the disk is not what the loader installed: the next run
// fetches it again whatever its version says.
TEST(LoaderProgramKill, AChangedProgramFileIsFetchedAgain) {
  loadertest::RegistrySandbox registry;
  LargeFilesContent content("127.0.0.135");
  loadertest::LoopbackServer main(content, "127.0.0.134");
  loadertest::LoopbackServer files(content, "127.0.0.135");
  ASSERT_TRUE(main.ok && files.ok);
  mvtest::TempDir dir;
  std::string game = NewGame(dir, "game", "morvane");
  for (int run = 0; run < 2; ++run) {
    if (run == 1) {
      // Same size and version resource, other bytes at the end.
      std::string damaged = content.File("MVSound.dll");
      damaged[damaged.size() - 1] ^= 0x5a;
      ASSERT_TRUE(mvtest::WriteWholeFile(game + "/MVSound.dll", damaged));
    }
    LoaderRun loader(game, game + "/morvane", "127.0.0.134");
    ASSERT_TRUE(loader.started());
    ASSERT_TRUE(loader.Finish(120000)) << loader.Output();
    std::string wrong;
    EXPECT_EQ(0u, Unfinished(content, game, &wrong));
    EXPECT_EQ("", wrong) << "after run " << run;
  }
  auto requests = files.Requests();
  EXPECT_EQ(4, std::count(requests.begin(), requests.end(), "start"));  // three, then the repair
}

// The self-update from mvserver's content, with the loader as `morvane` (no
// name of its own in the list): its runs, each ended, until Debug.log shows
// `runs` of them.
struct SelfUpdateRun {
  SelfUpdateRun(const std::string& newLoader, mvserver::SessionConfig config, int runs) {
    loadertest::Content content("server 127.0.0.134 8\n", true);
    EXPECT_TRUE(mvtest::WriteWholeFile(content.Path("files/Morvane.exe"), newLoader));
    std::string settings = mvtest::ReadWholeFile(content.Path("mvserver.conf"));
    settings.insert(settings.find("\nfile ") + 1, "file Morvane.exe 0\n");
    EXPECT_TRUE(mvtest::WriteWholeFile(content.Path("mvserver.conf"), settings));
    loadertest::LoopbackServer server(content, "127.0.0.134", config);
    EXPECT_TRUE(server.ok);
    game = NewGame(dir, "game", "morvane");
    old = mvtest::ReadWholeFile(game + "/morvane");
    LoaderRun first(game, game + "/morvane", "127.0.0.134");
    EXPECT_TRUE(first.Finish(60000)) << first.Output();
    EXPECT_TRUE(WaitFor(
        [&] { return Occurrences(Log(), "Done logging") >= static_cast<size_t>(runs); }, 60000))
        << Log();
    requests = server.Requests();
    output = first.Output();
  }
  std::string Log() const { return mvtest::ReadWholeFile(game + "/Debug.log"); }
  size_t Starts() const {
    return static_cast<size_t>(std::count(requests.begin(), requests.end(), "start"));
  }
  mvtest::TempDir dir;
  std::string game, old, output;
  std::vector<std::string> requests;
};

TEST(LoaderSelfUpdateLimits, AServerThatKeepsOfferingTheLoaderGetsOneNewLoader) {
  loadertest::RegistrySandbox registry;
  std::string newLoader = mvtest::ReadWholeFile(MV_MORVANE_PROGRAM) + "the new loader";
  mvserver::SessionConfig flagging;
  flagging.faults.flaggedFileName = "Morvane.exe";
  SelfUpdateRun run(newLoader, flagging, 3);
  std::string log = run.Log();
  EXPECT_EQ(1u, Occurrences(log, "The loader copied itself to " + run.game + "/morvane.old"));
  EXPECT_EQ(1u, Occurrences(log, "The new loader is in place at " + run.game + "/morvane"));
  EXPECT_EQ(1u, Occurrences(log, "The server lists the loader again right after its update"));
  EXPECT_TRUE(mvtest::ReadWholeFile(run.game + "/morvane") == newLoader);
  EXPECT_FALSE(fs::exists(run.game + "/morvane.old"));
  EXPECT_FALSE(fs::exists(run.game + "/Morvane.exe"));  // the list's name is the running program's
  // Once for the new loader, then the demo files in run 3; no further run.
  EXPECT_EQ(3u, Occurrences(log, "Done logging"));
}

TEST(LoaderSelfUpdateLimits, ANewLoaderThatIsNoLoaderLeavesTheOldOneInPlace) {
  struct Case {
    const char* label;
    std::string bytes;
    const char* reason;
  } cases[] = {
      {"not a program", std::string(5000, 'x'), "it is not a program for this system"},
      {"a program that does not answer", mvtest::ReadWholeFile("/bin/true"),
       "it did not answer when asked for its version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    loadertest::RegistrySandbox registry;
    SelfUpdateRun run(c.bytes, {}, 2);
    std::string log = run.Log();
    EXPECT_NE(std::string::npos, log.find(std::string("was refused: ") + c.reason)) << log;
    EXPECT_TRUE(mvtest::ReadWholeFile(run.game + "/morvane") == run.old);
    EXPECT_FALSE(fs::exists(run.game + "/morvane.new"));
    // The copy told the player, and the run ended there.
    EXPECT_EQ(0u, Occurrences(log, "The new loader is in place"));
    EXPECT_EQ(2u, Occurrences(log, "Done logging"));
  }
}

}  // namespace

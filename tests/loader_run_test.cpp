// One run of the loader in this process, from RunLoader to its ending, with
// the scripted screen: the hand-over to the native demo game, its failures,
// the end messages, and how fast a run ends once it is over.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/files/file_utils.h"
#include "loader/run/directory_lock.h"
#include "loader/run/mv_loader.h"
#include "loader/run/run_flow.h"
#include "loader/screens/scripted_screen.h"
#include "net/cs.h"
#include "os/file.h"
#include "os/sync.h"
#include "os/thread.h"
#include "setup/resource_module.h"
#include "tests/loader_test_support.h"

namespace {

const std::string kNativeGame = MV_NATIVE_GAME_DIR;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

bool Copy(const std::string& from, const std::string& to) {
  return os::copyFile(from.c_str(), to.c_str(), false);
}

struct RunTest : ::testing::Test {
  RunTest() {
    report = loaderDir.file("game-report.txt");
    setenv("MV_DEMO_GAME_REPORT", report.c_str(), 1);
  }
  ~RunTest() override {
    unsetenv("MV_DEMO_GAME_REPORT");
    unsetenv("MV_DEMO_GAME_INIT_RESULT");
  }
  // The game pair (from `variant` under the native game folder) and, when
  // asked, a complete card database in the loader directory.
  void Install(const std::string& variant, bool database) {
    std::string from = variant.empty() ? kNativeGame : kNativeGame + "/variants/" + variant;
    ASSERT_TRUE(Copy(from + "/MVMain.dll", loaderDir.file("MVMain.dll")));
    ASSERT_TRUE(Copy(from + "/MorvaneIM.dll", loaderDir.file("MorvaneIM.dll")));
    if (database) {
      ASSERT_TRUE(Copy(content.Path("MVCards.mvd"), loaderDir.file("MVCards.mvd")));
    }
  }
  int Run(const char* commandLine) {
    MVRunSettings settings;
    settings.screen = &screen;
    settings.loaderDirectory = loaderDir.path().c_str();
    settings.commandLine = commandLine;
    settings.showCommand = 5;
    return RunLoader(settings);
  }
  std::vector<std::string> Report() { return Lines(mvtest::ReadWholeFile(report)); }
  bool Called(const std::string& prefix) {
    for (const std::string& line : screen.Calls()) {
      if (line.rfind(prefix, 0) == 0) return true;
    }
    return false;
  }

  loadertest::RegistrySandbox registry;
  loadertest::Content content;
  mvtest::TempDir loaderDir;
  std::string report;
  ScriptedScreen screen;
};

TEST_F(RunTest, WithoutUpdatingAndAUsableDatabaseTheGameStartsWithoutAScreen) {
  Install("", true);
  EXPECT_EQ(0, Run("/U"));
  std::vector<std::string> lines = Report();
  ASSERT_EQ(3u, lines.size()) << mvtest::ReadWholeFile(report);
  EXPECT_EQ("InitApplication module=set", lines[0]);
  EXPECT_EQ("InitInstance module=set palette=null show=5 commandLine=/U", lines[1]);
  EXPECT_EQ(0u, lines[2].rfind("MorvaneMain cards=", 0));
  EXPECT_NE("MorvaneMain cards=-1", lines[2].substr(0, 20));
  EXPECT_FALSE(Called("build"));
}

TEST_F(RunTest, WithoutUpdatingAndNoDatabaseTheRunEndsWithTheMissingComponentsText) {
  Install("", false);
  // The worker ends with the text and "OK"; the user's click ends the run.
  std::thread click([this] {
    for (int i = 0; i < 1000 && screen.Caption(kCancelButtonId) != "OK"; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    screen.Click(kCancelButtonId);
  });
  EXPECT_EQ(0, Run("/U"));
  click.join();
  EXPECT_TRUE(Called("build"));
  EXPECT_EQ(
      "You are missing key components of Morvane. Please connect to the Internet and run this "
      "application again to get the required components.",
      screen.Message());
  EXPECT_TRUE(Report().empty());
}

TEST_F(RunTest, HandOverFailures) {
  struct Case {
    const char* variant;  // "pe": a Windows library, which cannot load here
    const char* initResult;
    const char* box;  // expected message box, or null
    bool loaderLeft;
    size_t reportLines;
  } cases[] = {
      {"pe", nullptr,
       "Could not load MVMain.dll. Make sure the .dll is in the same directory as the executable.",
       true, 0},
      {"without_InitApplication", nullptr,
       "Could not find the procedure InitApplication in MVMain.dll. Make sure the correct "
       "MVMain.dll is in "
       "the path. If this error persists, please contact Olvarin",
       false, 0},
      {"without_MorvaneMain", nullptr,
       "Could not find the procedure MorvaneMain in MVMain.dll. Make sure the correct MVMain.dll "
       "is in the "
       "path. If this error persists, please contact Olvarin",
       false, 2},
      {"", "3", nullptr, true, 2},  // InitInstance says stop: no message
  };
  for (const Case& c : cases) {
    mvtest::TempDir dir;
    std::string variant = c.variant;
    std::string from = variant.empty() ? kNativeGame : kNativeGame + "/variants/" + variant;
    if (variant == "pe") {
      ASSERT_TRUE(Copy(std::string(MV_DEMO_PROGRAM_FILES) + "/MVMain.dll", dir.file("MVMain.dll")));
    } else {
      ASSERT_TRUE(Copy(from + "/MVMain.dll", dir.file("MVMain.dll")));
    }
    std::string reportFile = dir.file("report.txt");
    setenv("MV_DEMO_GAME_REPORT", reportFile.c_str(), 1);
    if (c.initResult) {
      setenv("MV_DEMO_GAME_INIT_RESULT", c.initResult, 1);
    } else {
      unsetenv("MV_DEMO_GAME_INIT_RESULT");
    }
    ScriptedScreen caseScreen;
    auto* loader = new MVLoader;
    loader->screen = &caseScreen;
    loader->loaderDirectory = OVString(dir.path().c_str());
    EXPECT_EQ(1, LaunchGame(&loader, nullptr, nullptr, "/Z", 1)) << c.variant;
    EXPECT_EQ(c.loaderLeft, loader != nullptr) << c.variant;
    delete loader;
    std::vector<std::string> calls = caseScreen.Calls();
    bool boxed = false;
    for (const std::string& call : calls)
      boxed |= c.box && call == std::string("box\tFatal Error\t") + c.box;
    EXPECT_EQ(c.box != nullptr, boxed) << c.variant;
    EXPECT_EQ(c.reportLines, Lines(mvtest::ReadWholeFile(reportFile)).size()) << c.variant;
  }
}

// A player who declines to install sees one text, the declined one, and the
// OK under it ends the run: no incomplete-install message, no missing game.
TEST_F(RunTest, DeclinedInstallEndsWithOneMessageAndOneOK) {
  SetResourceModulePath(MV_FIXTURE_STRIPPED);
  struct Case {
    const char* what;
    std::vector<ScriptedScreen::Answer> answers;
  } cases[] = {
      {"consent declined", {{kCancelButtonId, "", "license agreement"}}},
      {"directory cancelled",
       {{kOkButtonId, "", "license agreement"}, {kCancelButtonId, "", "Installation Directory:"}}},
  };
  for (const Case& c : cases) {
    ScriptedScreen caseScreen;
    for (const auto& a : c.answers) caseScreen.AddAnswer(a);
    std::thread click([&caseScreen] {
      for (int i = 0; i < 2000 && caseScreen.Caption(kCancelButtonId) != "OK"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      caseScreen.Click(kCancelButtonId);
    });
    MVRunSettings settings;
    settings.screen = &caseScreen;
    settings.loaderDirectory = loaderDir.path().c_str();
    MVRunOutcome outcome = MVRunOutcome::kHandedOver;
    EXPECT_EQ(0, RunLoader(settings, &outcome)) << c.what;
    click.join();
    EXPECT_EQ(MVRunOutcome::kEnded, outcome) << c.what;
    EXPECT_EQ("Application will not be installed at this time.", caseScreen.Status()) << c.what;
    std::vector<std::string> shown;
    for (const std::string& call : caseScreen.Calls())
      if (call.rfind("message\t", 0) == 0 && call.size() > 8 &&
          call.find("Application will not") == std::string::npos &&
          call.find("license agreement") == std::string::npos &&
          call.find("Installation Directory:") == std::string::npos)
        shown.push_back(call);
    EXPECT_EQ(std::vector<std::string>(), shown)
        << c.what << ": a message beside the declined text";
    size_t clicks = 0;
    for (const std::string& call : caseScreen.Calls()) clicks += call.rfind("click\t", 0) == 0;
    EXPECT_EQ(1u, clicks) << c.what << ": the one OK ends the run";
  }
  SetResourceModulePath("");
}

// The session's end comes on a thread of its own (a console's control
// handler), at any moment: while a run starts, while it is under way, and
// while it ends and its loader goes. Each run still ends as it may.
TEST_F(RunTest, TheSessionEndingAtAnyMomentOfARunIsSafe) {
  Install("", false);
  std::atomic<bool> over{false};
  std::thread session([&] {
    while (!over) {
      EndRunForSession();
      std::this_thread::yield();
    }
  });
  for (int run = 0; run < 40; ++run) {
    ScriptedScreen runScreen;
    MVRunSettings settings;
    settings.screen = &runScreen;
    settings.loaderDirectory = loaderDir.path().c_str();
    settings.commandLine = "/U";
    MVRunOutcome outcome = MVRunOutcome::kHandedOver;
    EXPECT_EQ(0, RunLoader(settings, &outcome)) << "run " << run;
    EXPECT_EQ(MVRunOutcome::kEnded, outcome) << "run " << run;
  }
  over = true;
  session.join();
}

// A second run in a directory that another loader holds does nothing but
// point at that loader; the directory is free again when that one is done.
TEST_F(RunTest, ASecondLoaderOfTheDirectoryEndsAtOnce) {
  Install("", true);
  os::ProcessLock other(DirectoryLockName(loaderDir.path().c_str()).c_str());
  ASSERT_TRUE(other.held());
  MVRunSettings settings;
  settings.screen = &screen;
  settings.loaderDirectory = loaderDir.path().c_str();
  settings.commandLine = "/U";
  MVRunOutcome outcome = MVRunOutcome::kHandedOver;
  EXPECT_EQ(0, RunLoader(settings, &outcome));
  EXPECT_EQ(MVRunOutcome::kAnotherRuns, outcome);
  std::vector<std::string> calls = {"another loader\t" + loaderDir.path(), "destroy"};
  EXPECT_EQ(calls, screen.Calls()) << "nothing was built";
  EXPECT_TRUE(Report().empty()) << "the game was started";
  other.release();
  EXPECT_EQ(0, RunLoader(settings, &outcome));
  EXPECT_EQ(MVRunOutcome::kHandedOver, outcome);
  EXPECT_EQ(3u, Report().size());
}

// A run against servers on loopback in which the user presses Cancel while a
// large program file is being downloaded from a slow Executables server.
struct ExitDuringDownloadTest : RunTest {
  static constexpr size_t kBigFile = 1u << 20;  // 16 blocks of 64 KiB
  // The demo game library padded to 1 MiB (its version resource keeps the
  // server's total above 0, so that it is fetched) as the one program file.
  static void ListBigFile(loadertest::Content& content, const std::string& bytes) {
    ASSERT_TRUE(mvtest::WriteWholeFile(content.Path("files/MVBig.dll"), bytes));
    std::ofstream(content.Path("mvserver.conf"), std::ios::app) << "file MVBig.dll 0\n";
  }
  // Both servers list the file (the Main server's list decides what is
  // fetched); the Executables server answers with `faults`.
  static mvserver::FaultOptions Delayed(uint32_t delayMs) {
    mvserver::FaultOptions faults;
    faults.delayMs = delayMs;  // before each reply
    return faults;
  }
  void StartServers(const mvserver::FaultOptions& faults) {
    big = mvtest::ReadWholeFile(std::string(MV_DEMO_PROGRAM_FILES) + "/MVMain.dll");
    ASSERT_FALSE(big.empty());
    big.resize(kBigFile, 'p');
    ListBigFile(mainContent, big);
    ListBigFile(bigContent, big);
    main = std::make_unique<loadertest::LoopbackServer>(mainContent, "127.0.0.22");
    mvserver::SessionConfig slow;
    slow.faults = faults;
    executables = std::make_unique<loadertest::LoopbackServer>(bigContent, "127.0.0.23", slow);
    ASSERT_TRUE(main->ok && executables->ok);
    ASSERT_TRUE(mvtest::WriteWholeFile(loaderDir.file("MVBig.dll"), "old version"));
  }
  // Presses Cancel once the big file's download is under way (its blocks go
  // to MVBig.dll.part); then Cancel for the message of a declined database,
  // and "OK" once on each end text, until the run is over (the screen's
  // Destroy, after which a press reaches no loader).
  void UserThread() {
    // Looked for on disk: the file's creation changes nothing on the screen.
    for (int i = 0;
         i < 4000 && !FileExists(loaderDir.file("MVBig.dll.part").c_str()) && !screen.RunEnded();
         ++i)
      os::sleep(5);
    if (endSession) {
      EndRunForSession();  // as the system's log-off would
    } else {
      screen.Click(kCancelButtonId);
    }
    bool declinedSeen = false;
    std::string answered;  // the end text last answered with OK
    for (size_t seen = 0; !screen.RunEnded();) {
      if (!declinedSeen && screen.Message().rfind("No MVCards.mvd present.", 0) == 0) {
        declinedSeen = true;
        screen.Click(kCancelButtonId);
      }
      std::string shown = screen.Status() + "\n" + screen.Message();
      if (screen.Caption(kCancelButtonId) == "OK" && shown != answered) {
        answered = shown;
        screen.Click(kCancelButtonId);
      }
      size_t now = screen.WaitForCall(seen, kScreenStillMs);
      if (now == seen && !screen.RunEnded()) {
        ADD_FAILURE() << "the screen did not change for " << kScreenStillMs << " ms";
        return;
      }
      seen = now;
    }
  }
  int RunWithUser() {
    std::thread user([this] { UserThread(); });
    int rc = Run("/C 127.0.0.22");
    user.join();
    return rc;
  }
  // A cancelled download leaves no partial file but a resumable one: the
  // part with its resume record beside it.
  void ExpectOnlyAResumablePart() {
    EXPECT_EQ(FileExists(loaderDir.file("MVBig.dll.part").c_str()),
              FileExists(loaderDir.file("MVBig.dll.part.rec").c_str()));
  }
  static constexpr uint32_t kScreenStillMs = 30000;
  // The Main server sends clients to the Executables server for program files.
  loadertest::Content mainContent{"server 127.0.0.23 8\n", false};
  loadertest::Content bigContent{"", false};
  std::unique_ptr<loadertest::LoopbackServer> main, executables;
  std::string big;
  bool endSession = false;  // the session ends instead of the press
};

TEST_F(ExitDuringDownloadTest, NoGoesOnAndTheFileArrivesWhole) {
  StartServers(Delayed(60));
  screen.AddAnswer(
      {kCancelButtonId, "", "Quitting now will mean required files will not be downloaded."});
  screen.AddAnswer({kCancelButtonId, "", "Your MVCards.mvd does not exist."});
  screen.AddAnswer({kOkButtonId, "", "Are you sure you want to exit?"});
  EXPECT_EQ(0, RunWithUser());
  EXPECT_TRUE(mvtest::ReadWholeFile(loaderDir.file("MVBig.dll")) == big);
  EXPECT_FALSE(FileExists(loaderDir.file("MVBig.dll.part").c_str()));
  EXPECT_EQ(3u, screen.Questions().size());
  EXPECT_FALSE(Called("unexpected question"));
}

// The Executables server sends the first 4 KiB of each block and holds the
// rest for ten minutes, and the loader's own limits on a silent or slow reply
// are off: the run can end only by the Yes, which has to reach the worker
// in its wait for the block.
TEST_F(ExitDuringDownloadTest, YesEndsTheRunWhileTheBlockIsHeldAndKeepsTheOldFile) {
  mvserver::FaultOptions held;
  held.trickleBytes = 4096;
  held.trickleMs = 600000;
  StartServers(held);
  csSetIdleTimeout(kCsNoIdleLimit);
  csSetMinimumRate(0, kCsDefaultRateWindowMs);
  screen.AddAnswer(
      {kOkButtonId, "", "Quitting now will mean required files will not be downloaded."});
  auto endShown = [this] {
    return screen.Status().rfind("You are missing key components", 0) == 0;
  };
  bool ended = false;
  std::thread watcher([&] {
    // The screen still after the Yes: the run is stuck in its wait. The
    // server goes, so that the run ends and the test can report it.
    for (size_t seen = 0; !screen.RunEnded() && !endShown();) {
      size_t now = screen.WaitForCall(seen, kScreenStillMs);
      if (now == seen && !screen.RunEnded() && !endShown()) break;
      seen = now;
    }
    ended = screen.RunEnded() || endShown();
    if (!ended) executables.reset();
  });
  EXPECT_EQ(0, RunWithUser());
  watcher.join();
  csSetIdleTimeout(kCsDefaultIdleTimeoutMs);
  csSetMinimumRate(kCsDefaultMinimumRate, kCsDefaultRateWindowMs);
  EXPECT_TRUE(ended) << "the run went on after the Yes while the block was held";
  EXPECT_EQ("old version", mvtest::ReadWholeFile(loaderDir.file("MVBig.dll")));
  ExpectOnlyAResumablePart();
  EXPECT_FALSE(FileExists(loaderDir.file("MVBig.dll.new").c_str()));
  EXPECT_FALSE(Called("unexpected question"));
  EXPECT_TRUE(Report().empty());  // no game
}

// Log-off or shut-down during a download: no question, the run ends, and the
// old file stays; what arrived of the new one is kept for a resumed download.
TEST_F(ExitDuringDownloadTest, TheSessionEndingCancelsTheRunAndKeepsTheOldFile) {
  StartServers(Delayed(1500));
  endSession = true;
  EXPECT_EQ(0, RunWithUser());
  EXPECT_EQ("old version", mvtest::ReadWholeFile(loaderDir.file("MVBig.dll")));
  ExpectOnlyAResumablePart();
  EXPECT_TRUE(screen.Questions().empty());
  EXPECT_TRUE(Report().empty());  // no game
}

TEST(RunProgram, QuotesTheProgramPathOfADirectoryWithBlanks) {
  mvtest::TempDir root;
  std::string directory = root.file("Program Files");
  ASSERT_TRUE(os::createDirectory(directory.c_str()));
  directory += "/Morvane";
  ASSERT_TRUE(os::createDirectory(directory.c_str()));
  // sh names itself after the first word: the path of Morvane.exe, whole.
  ASSERT_NE(0, RunProgram("/bin/sh", directory.c_str(), "-c \"echo $0 > started.txt\""));
  std::string started;
  for (int i = 0; i < 500 && started.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    started = mvtest::ReadWholeFile(directory + "/started.txt");
  }
  EXPECT_EQ(directory + "/Morvane.exe\n", started);
}

}  // namespace

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "core/object/ov_object_array.h"
#include "loader/run/mv_loader.h"
#include "loader/screens/scripted_screen.h"
#include "loader/stages/mv_download_file.h"
#include "loader/stages/program_update.h"

namespace {

struct ExitQuestionTest : ::testing::Test {
  ExitQuestionTest() {
    loader.screen = &screen;
    screen.Build(&loader, nullptr);
  }
  ~ExitQuestionTest() override { update.downloadList = nullptr; }
  ScriptedScreen screen;
  MVLoader loader;
  MVProgramUpdate update{loader, loader.connections};
};

TEST_F(ExitQuestionTest, NoRestoresTheMessageAndTheTickYesEndsTheRun) {
  loader.SetMessage("Downloading the program files");
  loader.timerMode = 1;
  // Set to 1 so that the test can see No leave it alone and Yes clear it.
  loader.restart = 1;
  screen.AddAnswer({kCancelButtonId, "", "Are you sure you want to exit?"});
  EXPECT_EQ(1, ExitQuestionThread(&loader));
  EXPECT_EQ("Downloading the program files", screen.Message());
  EXPECT_EQ(1, loader.timerMode);
  EXPECT_FALSE(loader.IsDone());
  EXPECT_EQ(1, loader.restart);

  screen.AddAnswer({kOkButtonId, "", "Are you sure you want to exit?"});
  EXPECT_EQ(1, ExitQuestionThread(&loader));
  EXPECT_TRUE(loader.IsDone());
  EXPECT_EQ(0, loader.restart);  // no new loader after the user quit
  for (const std::string& call : screen.Calls())
    EXPECT_EQ(std::string::npos, call.find("unexpected"));
}

TEST_F(ExitQuestionTest, RequiredFilesStillToComeTable) {
  MVDownloadFile required("MVMain.dll", kDownloadRequired, &loader.lock);
  MVDownloadFile optional("MVSound.dll", kDownloadRequired | kDownloadOptional, &loader.lock);
  OVObjectArray list(false);
  list.Add(&required, nullptr);
  list.Add(&optional, nullptr);
  struct Case {
    MVDownloadFile* active;
    int currentFileIndex;
    bool withList;
    bool pending;
  } cases[] = {
      {&required, -1, false, true}, {&optional, -1, true, false}, {nullptr, -1, true, false},
      {nullptr, 0, false, false},   {nullptr, 0, true, false},    {nullptr, 1, true, false},
  };
  for (const Case& c : cases) {
    update.activeDownload = c.active;
    update.currentFileIndex = c.currentFileIndex;
    update.downloadList = c.withList ? &list : nullptr;
    EXPECT_EQ(c.pending, loader.RequiredFilesPending()) << c.currentFileIndex;
  }
  // A required file after the current one.
  OVObjectArray reversed(false);
  reversed.Add(&optional, nullptr);
  reversed.Add(&required, nullptr);
  update.activeDownload = nullptr;
  update.currentFileIndex = 0;
  update.downloadList = &reversed;
  EXPECT_TRUE(loader.RequiredFilesPending());
  update.activeDownload = nullptr;
}

// While the question is open the worker makes no progress and changes
// nothing on the screen; after the answer it goes on.
TEST_F(ExitQuestionTest, TheWorkerRestsWhileTheQuestionIsOpen) {
  std::atomic<int> ticks{0};
  struct Arg {
    MVLoader* loader;
    std::atomic<int>* ticks;
  } arg{&loader, &ticks};
  os::Thread worker;
  ASSERT_TRUE(worker.start(
      [](void* p) {
        auto* a = static_cast<Arg*>(p);
        // The loop ends when the sleep returns false, which is what requestStop at the end of the
        // test relies on.
        while (os::Thread::sleep(2)) {
          a->loader->SetStatus(("tick " + std::to_string(++*a->ticks)).c_str());
        }
        return 0;
      },
      &arg));
  loader.workerThread = &worker;
  while (ticks < 5) os::sleep(1);
  // Stays -1 if the callback never runs, so the comparison with 0 below fails then too.
  int duringQuestion = -1;
  screen.onQuestion = [&](const std::string&) {
    // The worker obeys at its next safe point, and rests there.
    EXPECT_TRUE(worker.waitResting(5000)) << "the worker was not paused";
    // Read once the worker rests; a tick or screen call after this point would show up as a
    // difference.
    int before = ticks;
    size_t calls = screen.Calls().size();
    EXPECT_TRUE(worker.waitResting(0));
    duringQuestion = ticks - before;
    EXPECT_EQ(calls, screen.Calls().size());
    // The question is already pending, so Signal stores this as its answer. Otherwise, with
    // workerThread set, it would post another exit question.
    loader.Signal(kCancelButtonId);
  };
  EXPECT_EQ(1, ExitQuestionThread(&loader));
  EXPECT_EQ(0, duringQuestion);
  int after = ticks;
  while (ticks < after + 5) os::sleep(1);  // resumed
  // Cleared before the local thread object goes out of scope, since the loader outlives it.
  loader.workerThread = nullptr;
  worker.requestStop();
  EXPECT_TRUE(worker.wait(2000));
}

}  // namespace

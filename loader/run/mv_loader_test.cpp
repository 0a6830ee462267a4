#include "loader/run/mv_loader.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "loader/screens/scripted_screen.h"
#include "os/time.h"

namespace {

bool Contains(const std::vector<std::string>& calls, const std::string& line) {
  return std::find(calls.begin(), calls.end(), line) != calls.end();
}

// The screen is declared before the loader, so it is destroyed after it and the loader's screen
// pointer stays valid throughout the loader's life.
struct LoaderFixture : ::testing::Test {
  LoaderFixture() {
    loader.screen = &screen;
    screen.Build(&loader, nullptr);
  }
  ScriptedScreen screen;
  MVLoader loader;
};

using AskTest = LoaderFixture;

TEST_F(AskTest, YesNoQuestionShowsItsButtonsAndRestoresTheScreenAfterTheAnswer) {
  screen.AddAnswer({kOkButtonId, "", "continue"});
  loader.timerMode = 1;
  EXPECT_EQ(1, loader.Ask("Do you wish to continue?", nullptr, 1, nullptr, -1));
  auto calls = screen.Calls();
  EXPECT_TRUE(Contains(calls, "caption\t1005\tYes"));
  EXPECT_TRUE(Contains(calls, "caption\t1002\tNo"));
  EXPECT_TRUE(Contains(calls, "buttons\tquestion"));
  EXPECT_TRUE(Contains(calls, "question\tDo you wish to continue?\t1"));
  EXPECT_FALSE(Contains(calls, "unexpected question\tDo you wish to continue?"));
  // Afterwards: OK hidden, Cancel back in place with its caption, message gone.
  EXPECT_TRUE(Contains(calls, "buttons\tsingle"));
  EXPECT_FALSE(screen.ButtonVisible(kOkButtonId));
  EXPECT_TRUE(screen.ButtonVisible(kCancelButtonId));
  EXPECT_EQ("Cancel", screen.Caption(kCancelButtonId));
  EXPECT_EQ("", screen.Message());
  EXPECT_EQ(1, loader.timerMode);
}

// The button alone decides the result, 1 for OK and 0 for Cancel; yesNo only changes the caption.
// One loader serves all four cases, so each Ask must leave it ready for the next.
TEST_F(AskTest, AnswerCasesTable) {
  struct Case {
    int yesNo;
    int button;
    int expected;
    const char* okCaption;
  } cases[] = {{1, kOkButtonId, 1, "Yes"},
               {1, kCancelButtonId, 0, "Yes"},
               {0, kOkButtonId, 1, "OK"},
               {0, kCancelButtonId, 0, "OK"}};
  for (const Case& c : cases) {
    screen.AddAnswer({c.button, "", ""});
    EXPECT_EQ(c.expected, loader.Ask("Question", nullptr, c.yesNo, nullptr, -1));
    EXPECT_TRUE(Contains(screen.Calls(), std::string("caption\t1005\t") + c.okCaption));
  }
}

TEST_F(AskTest, EditFieldTextComesBackOnlyOnOk) {
  OVString text("C:\\Games");
  screen.AddAnswer({kOkButtonId, "D:\\Morvane", ""});
  EXPECT_EQ(1, loader.Ask("Where?", &text, 0, nullptr, -1));
  EXPECT_STREQ("D:\\Morvane", text.GetCString());
  EXPECT_TRUE(Contains(screen.Calls(), "edit\tanswer\t260"));
  EXPECT_FALSE(screen.HasEditField());

  // The cancelled answer carries a different text, so copying it back by mistake would show up as
  // E:\Other.
  screen.AddAnswer({kCancelButtonId, "E:\\Other", ""});
  EXPECT_EQ(0, loader.Ask("Where?", &text, 0, nullptr, -1));
  EXPECT_STREQ("D:\\Morvane", text.GetCString());
}

TEST_F(AskTest, ReturnsAtOnceWhenCancelledAndRestoresTheButtons) {
  // No answer is queued here: the event set beforehand is what makes Ask return 0, and the extra
  // button must still be removed.
  loader.cancelEvent.set();
  EXPECT_EQ(0, loader.Ask("Still there?", nullptr, 1, "Extra", 2001));
  EXPECT_TRUE(Contains(screen.Calls(), "extra-removed"));
  EXPECT_EQ("Cancel", screen.Caption(kCancelButtonId));
  EXPECT_FALSE(screen.ButtonVisible(kOkButtonId));
}

TEST_F(AskTest, DoneEventLeavesTheQuestionOnTheScreen) {
  // Unlike a cancel, a finished run makes Ask return 0 without restoring the buttons or the
  // message.
  loader.doneEvent.set();
  EXPECT_EQ(0, loader.Ask("Still there?", nullptr, 1, nullptr, -1));
  EXPECT_TRUE(screen.ButtonVisible(kOkButtonId));
  EXPECT_EQ("Yes", screen.Caption(kOkButtonId));
  EXPECT_EQ("Still there?", screen.Message());
}

TEST_F(AskTest, KeepCancelHiddenLeavesCancelHiddenAfterTheAnswer) {
  loader.keepCancelHidden = 1;
  screen.AddAnswer({kOkButtonId, "", ""});
  loader.Ask("Install?", nullptr, 1, nullptr, -1);
  EXPECT_FALSE(screen.ButtonVisible(kCancelButtonId));
}

using SignalTest = LoaderFixture;

TEST_F(SignalTest, RulesInOrder) {
  os::Thread worker;  // held, never started
  loader.Signal(1002);
  EXPECT_TRUE(loader.IsDone());  // no worker: a button ends the run
  loader.Signal(0);
  EXPECT_FALSE(loader.IsDone());

  loader.workerThread = &worker;
  loader.Signal(1002);
  EXPECT_FALSE(loader.IsDone());
  EXPECT_EQ(MVPumped::kExitQuestion, screen.Pump());

  loader.Signal(1);  // the end of the run never asks
  EXPECT_TRUE(loader.IsDone());
  loader.Signal(0);  // neither does 0 with a worker held: it asks
  EXPECT_TRUE(loader.IsDone());
  EXPECT_EQ(MVPumped::kExitQuestion, screen.Pump());

  loader.final = 1;
  loader.Signal(0);
  EXPECT_FALSE(loader.IsDone());
  loader.Signal(1002);
  EXPECT_TRUE(loader.IsDone());
  EXPECT_EQ(MVPumped::kNothing, screen.Pump());

  loader.questionPending = 1;
  loader.Signal(1002);
  EXPECT_EQ(1002, loader.answer);
  EXPECT_TRUE(loader.answerEvent.isSet());
  loader.workerThread = nullptr;
}

using ScreenOperationsTest = LoaderFixture;

TEST_F(ScreenOperationsTest, EmptyMessageHidesTheFieldAndTheNextTextShowsIt) {
  loader.SetMessage("First");
  loader.SetMessage("");
  loader.SetMessage("Second");
  auto calls = screen.Calls();
  // The three calls record five lines, since the empty text only hides the field and sends no
  // message line. The first four are compared here and the fifth below.
  EXPECT_EQ((std::vector<std::string>{"message-visible\t1", "message\tFirst", "message-visible\t0",
                                      "message-visible\t1"}),
            std::vector<std::string>(calls.end() - 5, calls.end() - 1));
  EXPECT_EQ("message\tSecond", calls.back());
  EXPECT_STREQ("Second", loader.GetMessage().GetCString());
}

TEST_F(ScreenOperationsTest, ConnectCountdownLineAndProgress) {
  loader.SetReportText("Attempting to connect to the Morvane Main server ");
  // 3500 ms count as 3 whole seconds, giving 30 - 3 = 27 remaining and a progress of about 0.1.
  // The extra half second leaves room for a slow run before the count changes.
  loader.connections.connectStartTick = os::tickCount() - 3500;
  loader.connections.ShowConnectCountdown();
  EXPECT_EQ("Attempting to connect to the Morvane Main server  (27 seconds remaining)",
            screen.Status());
  EXPECT_FLOAT_EQ(3 * 0.033333335f, screen.Progress());

  loader.SetReportText("");
  loader.connections.connectStartTick = os::tickCount();
  loader.connections.ShowConnectCountdown();
  EXPECT_EQ("Attempting to connect to server (30 seconds remaining)", screen.Status());
}

TEST_F(ScreenOperationsTest, ConnectFailureNoticeUnlessCancelled) {
  loader.SetMessage("Could not connect to server to start the upgrade process.");
  screen.PostConnectFailure();
  EXPECT_EQ(MVPumped::kHandled, screen.Pump());
  EXPECT_EQ("Unable to connect to Morvane Server. Press \"OK\" button to attempt to start Morvane.",
            screen.Message());
  loader.SetMessage("kept");
  loader.cancelEvent.set();
  screen.PostConnectFailure();
  EXPECT_EQ(MVPumped::kHandled, screen.Pump());
  EXPECT_EQ("kept", screen.Message());
}

TEST_F(ScreenOperationsTest, TimerTickPostsByMode) {
  loader.timerMode = -1;
  loader.TimerTick();
  EXPECT_EQ(MVPumped::kNothing, screen.Pump());
  loader.timerMode = 0;
  loader.SetReportText("");
  loader.connections.connectStartTick = os::tickCount();
  loader.TimerTick();
  ASSERT_EQ(MVPumped::kHandled, screen.Pump());  // carried out: the count-down
  EXPECT_EQ("Attempting to connect to server (30 seconds remaining)", screen.Status());
}

TEST_F(ScreenOperationsTest, ServerVersionReadsTheTableOfTheKind) {
  uint8_t* info = loader.connections.serverInfo[1];  // Media
  // The entry for indexes 1 and 2 starts at byte 20 + 32 + 8 = 60. The low byte comes first, so
  // 0x34 followed by 0x12 reads as 0x1234.
  info[20 + 32 * 1 + 4 * 2] = 0x34;
  info[20 + 32 * 1 + 4 * 2 + 1] = 0x12;
  EXPECT_EQ(0x1234, loader.connections.ServerVersion(cs::kServerMedia, 1, 2));
  EXPECT_EQ(0, loader.connections.ServerVersion(cs::kServerMain, 1, 2));
  EXPECT_EQ(0, loader.connections.ServerVersion(16, 1, 2));
  EXPECT_EQ(-1, loader.connections.Disconnect(cs::kServerMain));
  EXPECT_EQ(0, loader.connections.Disconnect(3));
}

}  // namespace

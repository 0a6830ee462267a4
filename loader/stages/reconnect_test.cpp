// What counts as a lost connection, and the tries at one when no server
// answers: the stage's failure keeps the loss's codes, and a Cancel ends the
// waits at once.
#include "loader/stages/reconnect.h"

#include <gtest/gtest.h>

#include "loader/run/mv_loader.h"
#include "loader/screens/scripted_screen.h"
#include "net/cs.h"
#include "os/socket.h"

namespace {

TEST(Reconnect, OnlyTheTransportsOwnFailuresAreALostConnection) {
  struct Case {
    int result;
    int lastError;
    bool lost;
  } cases[] = {
      {kCsNoEntry, kCsPeerClosed, true},
      {kCsNoEntry, kCsClosedByPeer, true},
      {kCsNoEntry, kCsSocketFailed, true},  // a reset, or silent past the idle limit
      {kCsNoEntry, kCsReceiveNotConnected, true},
      {kCsNoEntry, kCsSendNotConnected, true},
      {kCsNoEntry, 7, false},  // a status the server sent
      {kCsNoEntry, kCsBadFrame, false},
      {kCsNoEntry, kCsDecipherFailed, false},
      {kCsNoEntry, kCsDigestFailed, false},
      {kCsNoEntry, kCsDecompressionFailed, false},
      {kCsSocketFailed, kCsPeerClosed, false},  // the reply was read and refused
      {kCsNoMemory, kCsPeerClosed, false},
      {kCsOk, kCsPeerClosed, false},
  };
  for (const Case& c : cases) {
    csSetLastError(c.lastError);
    EXPECT_EQ(MVReconnect::Lost(c.result), c.lost) << c.result << " " << c.lastError;
  }
}

struct ReconnectRun : ::testing::Test {
  ReconnectRun() {
    EXPECT_EQ(csStartup(), kCsOk);
    loader.screen = &screen;
    screen.Build(&loader, nullptr);
    // Nothing listens there: every attempt is refused at once.
    for (OVString& host : loader.connections.builtInHosts) host = OVString("127.0.0.236");
  }
  ScriptedScreen screen;
  MVLoader loader;
};

TEST_F(ReconnectRun, WhenEveryTryFailsTheLossStandsWithItsCodes) {
  for (uint32_t& wait : loader.connections.reopenWaitsMs) wait = 1;
  MVReconnect reconnect(&loader, &loader.connections, cs::kServerMain);
  csSetLastError(kCsPeerClosed);
  os::setSocketLastError(os::kSockConnectionReset);
  EXPECT_EQ(reconnect.Again(), 0);
  EXPECT_EQ(csGetLastError(), kCsPeerClosed);
  EXPECT_EQ(csGetDriverError(), os::kSockConnectionReset);
  EXPECT_EQ(loader.failed.load(), 0) << "the stage reports its own failure";
  EXPECT_EQ(loader.connections.ConnectionOf(cs::kServerMain), -1);
  // The tries are used up until the stage takes something again: no wait
  // comes (that a Cancel would end) before the next loss stands.
  loader.cancelEvent.set();
  EXPECT_EQ(reconnect.Again(), 0);
  reconnect.Progressed();
  EXPECT_EQ(reconnect.Again(), kStageCancelled);
}

TEST_F(ReconnectRun, ACancelEndsTheWaitsAtOnce) {
  for (uint32_t& wait : loader.connections.reopenWaitsMs) wait = 600000;
  MVReconnect reconnect(&loader, &loader.connections, cs::kServerMain);
  loader.cancelEvent.set();
  EXPECT_EQ(reconnect.Again(), kStageCancelled);
}

}  // namespace

// A thread asked to stop (os::Thread) leaves every socket wait within a slice,
// with its connection entry free, even though nothing arrives; a thread asked
// to pause makes no progress until resumed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "net/connection_table.h"
#include "net/handshake.h"
#include "net/request_formats.h"
#include "os/thread.h"
#include "tests/support/request_test_peer.h"

namespace {

using Clock = std::chrono::steady_clock;

class ThreadStop : public reqtest::RequestTest {};

struct Call {
  uint16_t port;
  std::atomic<int> result{1};
  std::atomic<int> driverError{0};
};

int ConnectAndHandshake(void* p) {
  auto* call = static_cast<Call*>(p);
  int h = csConnect("127.0.0.1", call->port, 30000);
  if (h < 0) {
    call->driverError = csGetDriverError();
    call->result = h;
    return 0;
  }
  uint8_t info[cs::kServerInfoSize];
  char text[256] = {};
  call->result = csCheckVersion(h, 18, 0, 0, info, text, sizeof text);
  call->driverError = csGetDriverError();
  csDisconnect(h);
  return 0;
}

TEST_F(ThreadStop, StopLeavesABlockedOpeningAndABlockedReply) {
  struct Case {
    const char* what;
    bool answerOpening;
  } cases[] = {{"opening", false}, {"handshake reply", true}};
  for (const Case& c : cases) {
    bool answer = c.answerOpening;
    // Set once the thread waits for what never comes: the opening's answer,
    // or the handshake's reply.
    os::Event waiting;
    mvpeer::ScriptedPeer silent([answer, &waiting](mvpeer::PeerLink& link) {
      if (answer) {
        link.AnswerOpening();
        CSFrameHeader header;
        std::vector<uint8_t> request;
        link.ReadFrame(&header, &request);  // the handshake request, never answered
      } else {
        uint8_t opening[20];
        link.ReadExact(opening, sizeof opening);
      }
      waiting.set();
      link.ReadUntilClosed();
    });
    Call call;
    call.port = silent.port();
    os::Thread thread;
    ASSERT_TRUE(thread.start(&ConnectAndHandshake, &call));
    ASSERT_TRUE(waiting.wait(5000)) << c.what;
    EXPECT_TRUE(thread.running()) << c.what << ": blocked, as nothing arrives";
    auto asked = Clock::now();
    thread.requestStop();
    ASSERT_TRUE(thread.wait(2000)) << c.what;
    EXPECT_LT(Clock::now() - asked, std::chrono::milliseconds(500)) << c.what;
    EXPECT_NE(call.result, 0) << c.what;
    EXPECT_EQ(call.driverError, os::kSockInterrupted) << c.what;
    for (int h = 0; h < kCsConnectionCount; ++h)
      EXPECT_EQ(ConnectionEntry(h)->state, kCsFree) << c.what;
  }
}

TEST_F(ThreadStop, PausedThreadReceivesNothingUntilResumed) {
  // The peer answers the opening once the thread rests in its pause, inside
  // the wait for that answer.
  os::Event opened, answer, answered;
  mvpeer::ScriptedPeer late([&](mvpeer::PeerLink& link) {
    uint8_t opening[20];
    if (!link.ReadExact(opening, sizeof opening)) return;
    opened.set();
    answer.wait(30000);
    link.SendControl(cs::kMagicKeyed, 7, 250);
    answered.set();
    link.ReadUntilClosed();
  });
  std::atomic<int> handle{-100};
  struct Arg {
    uint16_t port;
    std::atomic<int>* handle;
  } arg{late.port(), &handle};
  os::Thread thread;
  ASSERT_TRUE(thread.start(
      [](void* p) {
        auto* a = static_cast<Arg*>(p);
        *a->handle = csConnect("127.0.0.1", a->port, 30000);
        return 0;
      },
      &arg));
  ASSERT_TRUE(opened.wait(5000)) << "the thread did not connect";
  thread.requestPause();
  ASSERT_TRUE(thread.waitResting(5000)) << "the connecting thread was not paused";
  answer.set();
  ASSERT_TRUE(answered.wait(5000));
  EXPECT_TRUE(thread.waitResting(0)) << "it rests until resumed";
  EXPECT_EQ(handle, -100) << "it went on while paused";
  thread.resume();
  ASSERT_TRUE(thread.wait(5000));
  EXPECT_GE(handle, 0);
  csDisconnect(handle);
}

}  // namespace

// A server that goes silent: every wait of a connection ends after the idle
// limit with the request's communications failure, while a reply whose bytes
// keep arriving, however slowly, is still received.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "net/connection_table.h"
#include "net/file_requests.h"
#include "net/handshake.h"
#include "net/request_formats.h"
#include "net/update_requests.h"
#include "os/thread.h"
#include "tests/support/request_test_peer.h"

namespace {

using reqtest::Bytes;
using reqtest::Words;

constexpr uint32_t kShortLimitMs = 300;

class IdleTimeout : public reqtest::RequestTest {
 protected:
  void SetUp() override {
    RequestTest::SetUp();
    ASSERT_EQ(csGetIdleTimeout(), kCsDefaultIdleTimeoutMs) << "the product waits 120 s";
    csSetIdleTimeout(kShortLimitMs);
  }
  void TearDown() override {
    RequestTest::TearDown();
    csSetIdleTimeout(kCsDefaultIdleTimeoutMs);
  }
};

TEST_F(IdleTimeout, EveryRequestToASilentServerFailsWithItsCommunicationsError) {
  const char kUpload[] = "Communications error, could not upload request for files";
  const char kStart[] = "Communications error, could not start request for file";
  char text[255];
  uint8_t* data = nullptr;
  uint32_t length = 0;
  struct Case {
    const char* request;
    std::function<int(int)> call;
    const char* text;  // nullptr: the request leaves no text
  } cases[] = {
      {"handshake",
       [&](int h) {
         uint8_t info[cs::kServerInfoSize];
         text[0] = '\0';
         return csCheckVersion(h, 18, 0, 0, info, text, sizeof text);
       },
       ""},
      {"identify",
       [&](int h) {
         uint32_t userId = 69;
         char name[64] = "Upgrader";
         char reply[256] = "not cleared";
         int rc = csIdentify(h, &userId, name, reply);
         std::memcpy(text, reply, sizeof text - 1);
         text[sizeof text - 1] = '\0';
         return rc;
       },
       ""},
      {"file list",
       [&](int h) {
         uint8_t request[8] = {};
         return csRequestFiles(h, request, &data, text, sizeof text);
       },
       kUpload},
      {"start",
       [&](int h) {
         uint8_t start[20];
         return csStartDownloadOfFile(h, "MVMain.dll", start, text, sizeof text);
       },
       kStart},
      {"block",
       [&](int h) {
         uint8_t header[12];
         length = 4096;
         return csContinueDownloadOfFile(h, 1, 0, &data, &length, header, text, sizeof text);
       },
       kStart},
      {"list", [&](int h) { return csGetCardList(h, &data, &length); }, nullptr},
      {"item", [&](int h) { return csGetImage(h, 10000, &data, &length); }, nullptr},
  };
  for (const Case& c : cases) {
    int h = Connect({});  // answers the opening, then nothing
    ASSERT_GE(h, 0) << c.request;
    data = nullptr;
    EXPECT_EQ(c.call(h), kCsNoEntry) << c.request;
    EXPECT_EQ(csGetLastError(), kCsSocketFailed) << c.request;
    EXPECT_EQ(csGetDriverError(), os::kSockTimedOut) << c.request;
    if (c.text) {
      EXPECT_STREQ(text, c.text) << c.request;
    }
    EXPECT_EQ(data, nullptr) << c.request;
  }
}

TEST_F(IdleTimeout, ASilentOpeningEndsTheConnect) {
  mvpeer::ScriptedPeer silent([](mvpeer::PeerLink& link) { link.ReadUntilClosed(); });
  EXPECT_EQ(csConnect("127.0.0.1", silent.port(), 5000), kCsSocketFailed);
  EXPECT_EQ(csGetDriverError(), os::kSockTimedOut);
  for (int h = 0; h < kCsConnectionCount; ++h) EXPECT_EQ(ConnectionEntry(h)->state, kCsFree);
}

// A peer's script that answers the opening and a request with `reply` as one
// frame, `piece` bytes at a time with a pause of `pauseMs` before each (the
// pauses are what is tested: a peer slow on purpose).
mvpeer::ScriptedPeer::Script Trickle(Bytes reply, size_t piece, uint32_t pauseMs) {
  return [reply, piece, pauseMs](mvpeer::PeerLink& link) {
    if (!link.AnswerOpening()) return;
    CSFrameHeader header;
    Bytes request;
    if (!link.ReadFrame(&header, &request)) return;
    Bytes frame =
        cs::EncodeFrame(cs::kMagicPlain, 0, reply.data(), static_cast<uint32_t>(reply.size()));
    for (size_t i = 0; i < frame.size(); i += piece) {
      os::sleep(pauseMs);
      size_t end = std::min(frame.size(), i + piece);
      if (!link.SendBytes(Bytes(frame.begin() + i, frame.begin() + end))) return;
    }
    link.ReadUntilClosed();
  };
}

// A reply sent a few bytes at a time, with pauses that add up to several idle
// limits but each shorter than one.
TEST_F(IdleTimeout, AReplyThatKeepsComingIsReceived) {
  Bytes reply = Words({209, 0});
  mvpeer::ScriptedPeer slow(Trickle(reply, 4, kShortLimitMs / 3));
  int h = csConnect("127.0.0.1", slow.port(), 5000);
  ASSERT_GE(h, 0);
  uint8_t request[8] = {};
  uint8_t* answer = nullptr;
  char text[255];
  ASSERT_EQ(csRequestFiles(h, request, &answer, text, sizeof text), kCsOk) << text;
  EXPECT_EQ(cs::FileReplyCount(answer), 0u);
  csFreeReply(answer);
  csDisconnect(h);
}

// A server that takes no bytes: the send ends once the socket's buffers are
// full and nothing more moves within the limit.
TEST_F(IdleTimeout, ASendNobodyReadsEnds) {
  Bytes huge(48u << 20, 0x5A);
  // The link stays open, unread, once the script has answered the opening.
  mvpeer::ScriptedPeer deaf([](mvpeer::PeerLink& link) { link.AnswerOpening(); });
  int d = csConnect("127.0.0.1", deaf.port(), 5000);
  ASSERT_GE(d, 0);
  EXPECT_EQ(csSendMessage(d, huge.data(), static_cast<uint32_t>(huge.size())), kCsSocketFailed);
  EXPECT_EQ(csGetDriverError(), os::kSockTimedOut);
  csDisconnect(d);
}

// A reply that trickles in below the minimum rate fails as a silent one does,
// however short each pause; one that keeps the rate goes on window after
// window. The rate and window are shortened here (the product's are 1 KiB/s
// over 60 s).
TEST_F(IdleTimeout, AReplySlowerThanTheMinimumRateFails) {
  csSetMinimumRate(1000, 400);
  struct Case {
    size_t piece;  // bytes every 40 ms: 100 B/s and 10 KB/s
    int result;
  } cases[] = {{4, kCsNoEntry}, {400, kCsOk}};
  Bytes reply = Words({209, 0});
  reply.resize(8 + 6000, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.piece);
    mvpeer::ScriptedPeer trickle(Trickle(reply, c.piece, 40));
    int h = csConnect("127.0.0.1", trickle.port(), 5000);
    ASSERT_GE(h, 0);
    uint8_t request[8] = {};
    uint8_t* answer = nullptr;
    char text[255];
    EXPECT_EQ(csRequestFiles(h, request, &answer, text, sizeof text), c.result) << text;
    if (c.result != kCsOk) {
      EXPECT_EQ(csGetLastError(), kCsSocketFailed);
      EXPECT_EQ(csGetDriverError(), os::kSockTimedOut);
      EXPECT_STREQ(text, "Communications error, could not upload request for files");
    }
    csFreeReply(answer);
    csDisconnect(h);
  }
  csSetMinimumRate(kCsDefaultMinimumRate, kCsDefaultRateWindowMs);
}

}  // namespace

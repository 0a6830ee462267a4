// The handshake and the identification sent with the connection opening
// (csConnectAhead), then taken one reply after the other.
#include <gtest/gtest.h>

#include <string>

#include "net/handshake.h"
#include "tests/support/request_test_peer.h"

namespace {

using reqtest::Bytes;
using reqtest::CompatibleServerInfo;
using reqtest::ErrorReply;
using reqtest::Identity;
using reqtest::Words;
using reqtest::operator+=;

// One answer of a peer: a data message, a control message, or the end of
// the stream.
struct Answer {
  enum Kind { kData, kControl, kEnd } kind;
  Bytes data;
  uint32_t type = 0, value = 0;
};
Answer Data(Bytes b) { return {Answer::kData, std::move(b)}; }
Answer Control(uint32_t type, uint32_t value) { return {Answer::kControl, {}, type, value}; }
const Answer kEnd{Answer::kEnd, {}};

bool Send(mvpeer::PeerLink& link, const Answer& a) {
  if (a.kind == Answer::kControl) return link.SendControl(cs::kMagicKeyed, a.type, a.value);
  return link.SendFrame(cs::kMagicKeyed, 0, a.data);
}

class OpeningAhead : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(csStartup(), kCsOk); }
  void TearDown() override {
    if (handle_ >= 0) csDisconnect(handle_);
    peer_.reset();
    csShutdown(0);
  }
  int ConnectAhead(mvpeer::ScriptedPeer::Script script) {
    peer_ = std::make_unique<mvpeer::ScriptedPeer>(std::move(script));
    handshake_ = cs::MakeHandshakeRequest(18, 7, 0);
    identify_ = cs::MakeIdentifyRequest(69, "Upgrader");
    CSMessage ahead[] = {{handshake_.data(), cs::kHandshakeRequestSize},
                         {identify_.data(), cs::kIdentifyRequestSize}};
    handle_ = csConnectAhead("127.0.0.1", peer_->port(), 5000, ahead, 2);
    return handle_;
  }

  std::unique_ptr<mvpeer::ScriptedPeer> peer_;
  cs::HandshakeRequest handshake_;
  cs::IdentifyRequest identify_;
  int handle_ = -1;
};

TEST_F(OpeningAhead, AllThreeGoOutBeforeTheFirstAnswer) {
  // This peer answers nothing until it holds all three messages: a client
  // that waited for the opening's answer would wait out its idle limit.
  csSetIdleTimeout(10000);
  std::vector<CSFrameHeader> headers(2);
  std::vector<Bytes> requests(2);
  Bytes opening;
  int h = ConnectAhead([&](mvpeer::PeerLink& link) {
    opening.resize(20);
    if (!link.ReadExact(opening.data(), 20)) return;
    for (int i = 0; i < 2; ++i) {
      if (!link.ReadFrame(&headers[i], &requests[i])) return;
    }
    Bytes all;
    for (const Bytes& payload :
         {Words({7, 250}), CompatibleServerInfo(4711), Identity(5, "Player")}) {
      Bytes frame(cs::kFrameHeaderSize);
      uint32_t flags = payload.size() == 8 ? cs::kFlagControl : 0;
      cs::WriteFrameHeader({cs::kMagicKeyed, flags, static_cast<uint32_t>(payload.size())},
                           frame.data());
      frame += payload;
      all += frame;
    }
    link.SendBytes(all);
    link.ReadUntilClosed();
  });
  csSetIdleTimeout(kCsDefaultIdleTimeoutMs);
  ASSERT_GE(h, 0);
  uint8_t info[cs::kServerInfoSize];
  char text[256] = "keep";
  EXPECT_EQ(cs::TakeServerInfo(h, info, text, 255), 0);
  EXPECT_EQ(cs::ServerVersionTable(info, 0, 0), 4711u);
  EXPECT_STREQ(text, "keep");
  uint32_t userId = 69;
  char name[64] = "Upgrader";
  EXPECT_EQ(cs::TakeIdentity(h, &userId, name, text), 0);
  EXPECT_EQ(userId, 5u);
  EXPECT_STREQ(name, "Player");
  csDisconnect(h);
  handle_ = -1;
  peer_->Join();

  EXPECT_EQ(opening,
            (Bytes{0xEC, 0xEE, 0xEF, 0xBE, 0x10, 0, 0, 0, 8, 0, 0, 0, 7, 0, 0, 0, 0xCF, 0, 0, 0}));
  // Framed as on the fresh connection: the keyed marker, nothing compressed.
  for (const CSFrameHeader& header : headers) {
    EXPECT_EQ(header.magic, cs::kMagicKeyed);
    EXPECT_EQ(header.flags, 0u);
  }
  EXPECT_EQ(requests[0], Words({115, 327, 18, 7, 0}));
  Bytes identify = Words({120, 69, 0, 0});
  identify += reqtest::Text("Upgrader");
  identify.resize(cs::kIdentifyRequestSize, 0);
  EXPECT_EQ(requests[1], identify);
}

// A peer that reads one message, answers it, and only then reads the next,
// with an opening answer and two answers of the table's; a close, a status
// or an error in the place of a reply ends that reply alone, and the next
// reply taken is the next request's own.
TEST_F(OpeningAhead, EachReplyIsTakenInItsPlace) {
  const Answer opened = Control(7, 250);
  struct Case {
    const char* name;
    std::vector<Answer> answers;  // the opening's, the handshake's, the identify's
    int connect, handshake, handshakeError, identify, identifyError;
    std::string handshakeText, identifyText;
  };
  const Case cases[] = {
      {"both answered",
       {opened, Data(CompatibleServerInfo(4711)), Data(Identity(5, "P"))},
       0,
       0,
       0,
       0,
       0,
       "keep",
       ""},
      {"opening answered with status 0",
       {Control(1, 0), Data(CompatibleServerInfo(4711)), Data(Identity(5, "P"))},
       0,
       0,
       0,
       0,
       0,
       "keep",
       ""},
      {"opening refused", {Control(7, 199)}, kCsOpeningRefused, 0, 0, 0, 0, "", ""},
      {"opening answered with status 3", {Control(1, 3)}, kCsSocketFailed, 0, 0, 0, 0, "", ""},
      {"stream ends after the opening", {opened, kEnd}, 0, -2, -41, -2, -41, "keep", ""},
      {"error reply to the handshake",
       {opened, Data(ErrorReply("Server full")), Data(Identity(5, "P"))},
       0,
       -1,
       0,
       0,
       0,
       "Server full",
       ""},
      {"status 5 for the handshake",
       {opened, Control(1, 5), Data(Identity(5, "P"))},
       0,
       -2,
       5,
       0,
       0,
       "keep",
       ""},
      {"close message for the handshake",
       {opened, Control(2, 0), kEnd},
       0,
       -2,
       -48,
       -2,
       -41,
       "keep",
       ""},
      {"error reply to the identify",
       {opened, Data(CompatibleServerInfo(4711)), Data(ErrorReply("Unknown user"))},
       0,
       0,
       0,
       -1,
       0,
       "keep",
       "Unknown user"},
      {"stream ends after the handshake",
       {opened, Data(CompatibleServerInfo(4711)), kEnd},
       0,
       0,
       0,
       -2,
       -41,
       "keep",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int h = ConnectAhead([&c](mvpeer::PeerLink& link) {
      Bytes opening(20);
      if (!link.ReadExact(opening.data(), 20) || !Send(link, c.answers[0])) return;
      CSFrameHeader header;
      Bytes payload;
      for (size_t i = 1; i <= 2; ++i) {
        if (!link.ReadFrame(&header, &payload)) return;
        // The end comes once the requests are read, so that it is a close
        // and not a reset.
        if (i < c.answers.size() && c.answers[i].kind == Answer::kEnd) {
          while (++i <= 2) link.ReadFrame(&header, &payload);
          link.Close();
          return;
        }
        // A status or a close message takes the place of a reply.
        if (i < c.answers.size() && !Send(link, c.answers[i])) return;
      }
      link.ReadUntilClosed();
    });
    if (c.connect != 0) {
      EXPECT_EQ(h, c.connect);
    } else {
      ASSERT_GE(h, 0);
      uint8_t info[cs::kServerInfoSize];
      char text[256] = "keep";
      csSetLastError(0);
      EXPECT_EQ(cs::TakeServerInfo(h, info, text, 255), c.handshake);
      EXPECT_EQ(csGetLastError(), c.handshakeError);
      EXPECT_EQ(std::string(text), c.handshakeText);
      uint32_t userId = 69;
      char name[64] = "Upgrader";
      csSetLastError(0);
      EXPECT_EQ(cs::TakeIdentity(h, &userId, name, text), c.identify);
      EXPECT_EQ(csGetLastError(), c.identifyError);
      EXPECT_EQ(std::string(text), c.identifyText);
      EXPECT_STREQ(name, c.identify == 0 ? "P" : "Upgrader");
    }
    TearDown();
    handle_ = -1;
    SetUp();
  }
}

}  // namespace

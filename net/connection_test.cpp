/*
 * Runs the connection layer against a scripted server on the loopback address, so that opening,
 * framing, receiving and release are tested over real sockets. A script usually answers the
 * opening and then plays its part, while the test calls the cs functions and looks into the
 * connection table for state the results do not show. Where timing matters, the script waits for a
 * message from the client. Values a script writes are read after Join, and socket counts show that
 * nothing stays open.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/debug_log.h"
#include "core/base/little_endian.h"
#include "net/connection_table.h"
#include "net/cs.h"
#include "net/gzip_codec.h"
#include "net/passphrase_cipher.h"
#include "net/protocol_constants.h"
#include "net/testpeer/scripted_peer.h"
#include "net/xor_chain.h"
#include "tests/support/temp_dir.h"

namespace {

using Bytes = std::vector<uint8_t>;
using mvpeer::PeerLink;
using mvpeer::ScriptedPeer;

// As 13 is odd, the values repeat only after 256 bytes, so lost or moved bytes do not go unseen.
Bytes Pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 13 + 1);
  return b;
}

Bytes Control(uint32_t magic, uint32_t type, uint32_t value) {
  return cs::EncodeControl(magic, type, value);
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// Starts the layer afresh for each test and shuts it down with the close messages sent.
// Compression is a switch of the whole process, so it is turned off again for the next test.
class Connection : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(csStartup(), kCsOk); }
  void TearDown() override {
    csShutdown(0);
    csDisableCompression();
  }

  static int ConnectTo(const ScriptedPeer& peer) {
    return csConnect("127.0.0.1", peer.port(), 5000);
  }

  // Receives one data message into a vector; the result code is returned.
  static int Receive(int handle, Bytes* out, uint32_t capacity = 1 << 20) {
    // The vector is first the receive room and is then cut to the message; after a failure it is
    // empty, so old bytes cannot pass for a reply.
    out->assign(capacity, 0);
    uint32_t length = 0;
    uint32_t flags = 0;
    int rc = csReceiveMessage(handle, out->data(), capacity, &length, &flags);
    out->resize(rc == kCsOk ? length : 0);
    return rc;
  }
};

TEST_F(Connection, OpeningIsTheKeyedProtocolVersionFrame) {
  Bytes opening;
  ScriptedPeer peer([&](PeerLink& link) {
    link.AnswerOpening();
    opening = link.opening();
  });
  int h = ConnectTo(peer);
  ASSERT_GE(h, 0);
  // The script fills `opening`, so it has to be over before the bytes are compared.
  peer.Join();
  // 0xBEEFEEEC, control, 8 bytes, {7, 207}.
  const Bytes expected = {0xEC, 0xEE, 0xEF, 0xBE, 0x10, 0, 0,    0, 0x08, 0,
                          0,    0,    0x07, 0,    0,    0, 0xCF, 0, 0,    0};
  EXPECT_EQ(opening, expected);
  // The script's default answer is version 250, and the entry keeps it.
  EXPECT_EQ(ConnectionEntry(h)->peerVersion, 250);
}

// Version answers are accepted from 200 to 299, with 199 and 300 just outside. Status 0 is
// accepted too and leaves the version 0. A nonzero status or a close message ends as
// kCsSocketFailed, and an unknown type as kCsOpeningRefused.
TEST_F(Connection, OpeningAnswers) {
  struct Case {
    uint32_t type;
    uint32_t value;
    int result;  // 0: a handle
    int32_t peerVersion;
  } cases[] = {
      {7, 199, kCsOpeningRefused, 0},
      {7, 300, kCsOpeningRefused, 0},
      {7, 200, 0, 200},
      {7, 299, 0, 299},
      {7, 250, 0, 250},
      {1, 0, 0, 0},
      {1, 5, kCsSocketFailed, 0},
      {2, 0, kCsSocketFailed, 0},
      {9, 0, kCsOpeningRefused, 0},
  };
  for (const Case& c : cases) {
    // Counted before the peer exists. The inner block destroys the peer, so the count afterwards
    // covers both ends of the connection.
    int before = os::openSocketCount();
    {
      ScriptedPeer peer([&](PeerLink& link) { link.AnswerOpening(c.type, c.value); });
      int h = ConnectTo(peer);
      if (c.result == 0) {
        ASSERT_GE(h, 0) << c.type << "/" << c.value;
        EXPECT_EQ(ConnectionEntry(h)->peerVersion, c.peerVersion);
        csDisconnect(h);
      } else {
        EXPECT_EQ(h, c.result) << c.type << "/" << c.value;
        // A failed opening gives its table entry back as well as its socket.
        for (int e = 0; e < kCsConnectionCount; ++e) EXPECT_EQ(ConnectionEntry(e)->state, kCsFree);
      }
    }
    EXPECT_EQ(os::openSocketCount(), before);  // the peer's end is closed too
  }
}

TEST_F(Connection, AnOpeningAnsweredWithDataIsRefused) {
  ScriptedPeer dataPeer([](PeerLink& link) {
    // Takes the whole 20-byte opening (12 of header, 8 of payload) and then answers with a data
    // frame where a control frame is due.
    Bytes opening(20);
    link.ReadExact(opening.data(), 20);
    link.SendFrame(cs::kMagicKeyed, 0, Pattern(2));
  });
  EXPECT_EQ(ConnectTo(dataPeer), kCsOpeningRefused);
}

TEST_F(Connection, CloseFromTheServerIsEchoedAndEndsTheReceive) {
  Bytes afterwards;
  ScriptedPeer peer([&](PeerLink& link) {
    link.AnswerOpening();
    link.SendControl(cs::kMagicKeyed, 2, 1);
    afterwards = link.ReadUntilClosed();
  });
  int h = ConnectTo(peer);
  ASSERT_GE(h, 0);
  Bytes msg;
  EXPECT_EQ(Receive(h, &msg), kCsClosedByPeer);
  // The server's close ends the receive but does not free the handle; the client still has to
  // disconnect, which sends a second close.
  csDisconnect(h);
  peer.Join();
  // The echo {2, 0}, then the close that csDisconnect sends.
  Bytes close = Control(cs::kMagicKeyed, 2, 0);
  EXPECT_EQ(afterwards, Join({close, close}));
}

// 127 and 128 bytes lie on either side of the size limit. The status answer leaves the peer
// version 0, so nothing is compressed even with the switch on.
TEST_F(Connection, CompressionNeedsTheSwitch128BytesAndAServerOf207) {
  struct Case {
    bool on;
    uint32_t answerType;  // 7: version 250; 1: status 0
    size_t size;
    bool compressed;
  } cases[] = {
      {true, 7, 127, false}, {true, 7, 128, true},  {false, 7, 128, false},
      {true, 1, 128, false}, {true, 7, 5000, true},
  };
  for (const Case& c : cases) {
    CSFrameHeader header;
    Bytes payload;
    ScriptedPeer peer([&](PeerLink& link) {
      link.AnswerOpening(c.answerType, c.answerType == 7 ? 250 : 0);
      link.ReadFrame(&header, &payload);
    });
    if (c.on)
      csEnableCompression();
    else
      csDisableCompression();
    int h = ConnectTo(peer);
    ASSERT_GE(h, 0);
    Bytes data = Pattern(c.size);
    ASSERT_EQ(csSendMessage(h, data.data(), static_cast<uint32_t>(data.size())), kCsOk);
    peer.Join();
    csDisconnect(h);
    EXPECT_EQ(header.magic, cs::kMagicKeyed);
    // The compressed flag is the only one that may be set; an uncompressed frame carries none.
    EXPECT_EQ(header.flags, c.compressed ? cs::kFlagCompressed : 0u) << c.size;
    EXPECT_EQ(header.length, payload.size());
    if (c.compressed) {
      Bytes back;
      ASSERT_TRUE(cs::GzipDecompress(payload.data(), payload.size(), 1 << 20, &back));
      EXPECT_EQ(back, data);
    } else {
      EXPECT_EQ(payload, data);
    }
  }
}

TEST_F(Connection, ReplyLargerThan4096IsReadOnceAndDeliveredOnTheRetry) {
  const Bytes big = Pattern(5000);
  ScriptedPeer peer([&](PeerLink& link) {
    link.AnswerOpening();
    link.SendFrame(cs::kMagicKeyed, 0, big);
    link.SendFrame(cs::kMagicKeyed, 0, big);
    link.Close();  // a second network read would now see the end
  });
  int h = ConnectTo(peer);
  ASSERT_GE(h, 0);
  // All was sent and the server's end closed before the first receive, so the retries below cannot
  // depend on the server's timing.
  peer.Join();

  Bytes room(4096);
  uint32_t length = 0, flags = 0;
  EXPECT_EQ(csReceiveMessage(h, room.data(), 4096, &length, &flags), kCsBufferTooSmall);
  // The length needed is reported even though nothing is delivered, so a caller can make room for
  // it.
  EXPECT_EQ(length, 5000u);
  // The buffer grew from 4096 to just the frame: 12 + 5000.
  EXPECT_EQ(ConnectionEntry(h)->receiveCapacity, 5012u);
  // The refused frame was put back, so asking again finds the same one and not the second frame.
  EXPECT_EQ(csReceiveMessage(h, room.data(), 4096, &length, &flags), kCsBufferTooSmall);

  uint8_t* reply = nullptr;
  ASSERT_EQ(csReceiveReply(h, &reply, &length), kCsOk);
  EXPECT_EQ(Bytes(reply, reply + length), big);
  csFreeReply(reply);
  ASSERT_EQ(csReceiveReply(h, &reply, &length), kCsOk);
  EXPECT_EQ(Bytes(reply, reply + length), big);
  csFreeReply(reply);
  // csReceiveReply gives the general kCsNoEntry, and the cause is in csGetLastError. The pointer
  // is set to null, so there is nothing to free.
  EXPECT_EQ(csReceiveReply(h, &reply, &length), kCsNoEntry);
  EXPECT_EQ(csGetLastError(), kCsPeerClosed);
  EXPECT_EQ(reply, nullptr);
}

TEST_F(Connection, StatusMessagesBeforeTheData) {
  ScriptedPeer peer([](PeerLink& link) {
    link.AnswerOpening();
    // Both messages go out in one write. A status of 0 carries no news, so one receive passes over
    // the two and gives the data behind them.
    link.SendBytes(Join({Control(cs::kMagicKeyed, 1, 0), Control(cs::kMagicKeyed, 1, 0)}));
    link.SendFrame(cs::kMagicKeyed, 0, Pattern(30));
    link.SendControl(cs::kMagicKeyed, 1, 5);
    link.SendControl(cs::kMagicKeyed, 1, 5);
    link.SendControl(cs::kMagicKeyed, 7, 250);
  });
  int h = ConnectTo(peer);
  ASSERT_GE(h, 0);
  Bytes msg;
  EXPECT_EQ(Receive(h, &msg), kCsOk);
  EXPECT_EQ(msg, Pattern(30));
  // A nonzero status ends the receive with the status itself as the result.
  EXPECT_EQ(Receive(h, &msg), 5);
  uint8_t* reply = nullptr;
  uint32_t length = 0;
  // The second status 5, now through csReceiveReply: the value moves to csGetLastError.
  EXPECT_EQ(csReceiveReply(h, &reply, &length), kCsNoEntry);
  EXPECT_EQ(csGetLastError(), 5);
  EXPECT_EQ(Receive(h, &msg), kCsBadFrame);  // a version outside the opening
}

TEST_F(Connection, FramesSplitJoinedAndCut) {
  const Bytes a = Pattern(100);
  const Bytes b = Pattern(7000);
  const Bytes c = Pattern(50);
  auto frame = [](const Bytes& p) {
    return cs::EncodeFrame(cs::kMagicKeyed, 0, p.data(), static_cast<uint32_t>(p.size()));
  };
  ScriptedPeer peer([&](PeerLink& link) {
    CSFrameHeader header;
    Bytes go;
    link.AnswerOpening();
    // The 1 sends the frame in pieces of one byte, so even the header arrives in parts.
    link.SendBytes(frame(a), 1);
    link.ReadFrame(&header, &go);  // each group waits for the client
    link.SendBytes(Join({frame(a), frame(c)}));
    link.ReadFrame(&header, &go);
    link.SendBytes(Join({frame(b), frame(c)}));
    link.ReadFrame(&header, &go);
    Bytes cut = frame(a);
    // The whole frame is 112 bytes; 60 hold the full header and 48 of the 100 payload bytes.
    cut.resize(60);
    link.SendBytes(cut);
    link.Close();
  });
  int h = ConnectTo(peer);
  ASSERT_GE(h, 0);
  // Points into the static table, so it stays good while receives replace the buffer inside the
  // entry.
  CSConnection* e = ConnectionEntry(h);
  Bytes msg;
  ASSERT_EQ(Receive(h, &msg), kCsOk);  // from 112 one-byte segments
  EXPECT_EQ(msg, a);
  ASSERT_EQ(csSendMessage(h, "go", 2), kCsOk);

  ASSERT_EQ(Receive(h, &msg), kCsOk);
  EXPECT_EQ(msg, a);
  // Both frames came with one read: the second one is already buffered.
  EXPECT_EQ(e->receiveEnd - e->receiveStart, 62u);
  ASSERT_EQ(Receive(h, &msg), kCsOk);
  EXPECT_EQ(msg, c);
  ASSERT_EQ(csSendMessage(h, "go", 2), kCsOk);

  ASSERT_EQ(Receive(h, &msg), kCsOk);
  EXPECT_EQ(msg, b);
  // 12 + 7000. A frame that does not fit gets a buffer of its size and no spare room.
  EXPECT_EQ(e->receiveCapacity, 7012u);  // exactly the large frame
  ASSERT_EQ(Receive(h, &msg), kCsOk);
  EXPECT_EQ(msg, c);
  // The buffer does not shrink again for the small frame that follows.
  EXPECT_EQ(e->receiveCapacity, 7012u);
  ASSERT_EQ(csSendMessage(h, "go", 2), kCsOk);

  EXPECT_EQ(Receive(h, &msg), kCsPeerClosed);  // the connection ends inside a frame
}

TEST_F(Connection, CipheredFramesAndTheMarkerMirror) {
  const Bytes plain = Pattern(77);
  const std::string knownA = "fixed-test-key-A";
  CSFrameHeader header;
  Bytes payload;
  ScriptedPeer peer([&](PeerLink& link) {
    link.AnswerOpening();
    Bytes go(1);
    // The client can set its key only once it has a handle. Without this wait a keyed frame might
    // be decoded under the key made at start.
    link.ReadExact(go.data(), 1);  // the keys are set now
    Bytes keyed;
    cs::PassphraseEncrypt(reinterpret_cast<const uint8_t*>(knownA.data()), knownA.size(),
                          plain.data(), plain.size(), &keyed);
    link.SendFrame(cs::kMagicKeyed, 4, keyed);
    const std::string other = "wrong-key";
    cs::PassphraseEncrypt(reinterpret_cast<const uint8_t*>(other.data()), other.size(),
                          plain.data(), plain.size(), &keyed);
    link.SendFrame(cs::kMagicKeyed, 4, keyed);
    // 77 bytes are padded to 80, the next multiple of 4.
    Bytes xored(80);
    cs::XorChainEncode(plain.data(), 77, xored.data(), 80);
    link.SendFrame(cs::kMagicPlain, 4, xored);
    link.ReadFrame(&header, &payload);
  });
  int h = ConnectTo(peer);
  ASSERT_GE(h, 0);
  ASSERT_TRUE(ConnectionEntry(h)->connectionKeyA.Assign(
      reinterpret_cast<const uint8_t*>(knownA.data()), static_cast<uint32_t>(knownA.size())));
  uint8_t go = 1;
  // Sent on the raw socket, past the framing, because the script reads exactly one byte.
  ASSERT_EQ(os::socketSend(ConnectionEntry(h)->socket, &go, 1), 1);

  Bytes msg;
  ASSERT_EQ(Receive(h, &msg), kCsOk);
  EXPECT_EQ(msg, plain);
  EXPECT_EQ(Receive(h, &msg), kCsDecipherFailed);
  ASSERT_EQ(Receive(h, &msg), kCsOk);  // the failed frame was consumed
  Bytes padded = plain;
  // The XOR chain does not tell padding from data, so three zero bytes stay at the end of the
  // message.
  padded.resize(80, 0);
  EXPECT_EQ(msg, padded);
  // The last accepted frame had the plain marker. The client mirrors it, so its next message goes
  // out under that marker as well.
  EXPECT_EQ(ConnectionEntry(h)->keyedCipher, 0);
  ASSERT_EQ(csSendMessage(h, "x", 1), kCsOk);
  peer.Join();
  EXPECT_EQ(header.magic, cs::kMagicPlain);
  EXPECT_EQ(payload, Bytes{'x'});
}

TEST_F(Connection, BadMagicEmptiesTheBuffer) {
  ScriptedPeer peer([](PeerLink& link) {
    link.AnswerOpening();
    Bytes p = Pattern(10);
    // A good frame directly follows the bad one. Without a marker to trust there is no telling
    // where the next frame starts, so the buffered bytes are dropped with it.
    link.SendBytes(Join({cs::EncodeFrame(0x12345678, 0, p.data(), 10),
                         cs::EncodeFrame(cs::kMagicKeyed, 0, p.data(), 10)}));
    CSFrameHeader header;
    Bytes go;
    // Waits for the client's message, so that the next frame reaches an emptied buffer.
    link.ReadFrame(&header, &go);
    Bytes huge = cs::EncodeFrame(cs::kMagicKeyed, 0, nullptr, 0);
    // In 32 bits the sum would wrap to 4 and look like a tiny frame, so the length has to be
    // checked before 12 is added.
    PutInt32LE(huge.data() + 8, 0xFFFFFFF8u);  // 12 + length does not fit in 32 bits
    link.SendBytes(huge);
    // Keeps the connection open, so the failure seen is the bad length and not the end of the
    // stream.
    link.ReadUntilClosed();
  });
  mvtest::TempDir dir;
  ASSERT_EQ(OpenDebugLog(dir.file("Debug.log").c_str(), "net test"), 0);
  int h = ConnectTo(peer);
  ASSERT_GE(h, 0);
  Bytes msg;
  EXPECT_EQ(Receive(h, &msg), kCsBadFrame);
  // Closed before the file is read back, so that the log is complete.
  CloseDebugLog();
  EXPECT_NE(mvtest::ReadWholeFile(dir.file("Debug.log")).find("bad frame (marker 12345678"),
            std::string::npos);
  CSConnection* e = ConnectionEntry(h);
  EXPECT_EQ(e->receiveStart, 0u);
  EXPECT_EQ(e->receiveEnd, 0u);
  ASSERT_EQ(csSendMessage(h, "go", 2), kCsOk);
  EXPECT_EQ(Receive(h, &msg), kCsBadFrame);  // the oversized length, read afresh
  EXPECT_EQ(e->receiveEnd, 0u);
  // The length was refused before any larger buffer was made.
  EXPECT_EQ(e->receiveCapacity, kCsInitialReceiveCapacity);
}

TEST_F(Connection, HandlesThatAreNotConnected) {
  Bytes msg(16);
  uint32_t length = 0, flags = 0;
  // -1 and 32 are outside the table; 0 and 31 are its first and last entries, here free.
  // Disconnecting such a handle does nothing.
  for (int h : {-1, 0, 31, 32}) {
    EXPECT_EQ(csSendMessage(h, "x", 1), kCsSendNotConnected);
    EXPECT_EQ(csReceiveMessage(h, msg.data(), 16, &length, &flags), kCsReceiveNotConnected);
    csDisconnect(h);
  }
}

TEST_F(Connection, TableOf32AndRoundRobin) {
  // 34 connections are served: 32 to fill the table and 2 after the disconnects. The attempt in
  // between fails before a socket is made and never reaches the server.
  ScriptedPeer peer([](PeerLink& link) { link.AnswerOpening(); }, 34);
  std::vector<int> handles;
  for (int i = 0; i < 32; ++i) {
    int h = ConnectTo(peer);
    ASSERT_GE(h, 0) << i;
    handles.push_back(h);
  }
  int sockets = os::openSocketCount();
  EXPECT_EQ(ConnectTo(peer), kCsNoEntry);
  EXPECT_EQ(os::openSocketCount(), sockets);
  for (int h : handles) EXPECT_EQ(ConnectionEntry(h)->state, kCsConnected);

  // The search starts where the first allocation began and meets +2 before +5.
  int first = handles[0];
  // Freed in reverse order to show that the position in the table decides, not the time of
  // release. Taking +2 moves the search to +3, so +5 comes next.
  csDisconnect((first + 5) % 32);
  csDisconnect((first + 2) % 32);
  EXPECT_EQ(ConnectTo(peer), (first + 2) % 32);
  EXPECT_EQ(ConnectTo(peer), (first + 5) % 32);
}

TEST_F(Connection, UnknownHostGivesInvalidArgument) {
  // A label longer than 63 characters cannot be put into a DNS query, so the
  // resolver refuses it without asking anyone.
  std::string host(80, 'q');
  host += ".invalid";
  int sockets = os::openSocketCount();
  EXPECT_EQ(csConnect(host.c_str(), 5666, 1000), kCsSocketFailed);
  // The driver error outlasts the clean-up of the failed connect.
  EXPECT_EQ(csGetDriverError(), os::kSockInvalidArgument);
  EXPECT_EQ(os::openSocketCount(), sockets);
}

// A port where nobody listens refuses the connect: it fails at once with the
// connect's own error, not after the time-out nor later as a failed send.
TEST_F(Connection, RefusedConnectFailsWithTheConnectError) {
  // Port 0 lets the system choose a free port. Closing the listener leaves a port number at which
  // nobody listens.
  os::SocketHandle probe = os::socketListen(os::loopbackAddress(), 0, 1);
  ASSERT_NE(probe, os::kInvalidSocket);
  uint16_t port = os::socketLocalPort(probe);
  os::socketClose(probe);
  int sockets = os::openSocketCount();
  // The time-out is a minute, so a refusal that went unnoticed would show as a long wait and as
  // kCsConnectTimeout.
  EXPECT_EQ(csConnect("127.0.0.1", port, 60000), kCsSocketFailed);
  EXPECT_EQ(csGetDriverError(), os::kSockConnectionRefused);
  EXPECT_EQ(os::openSocketCount(), sockets);
  for (int h = 0; h < kCsConnectionCount; ++h) EXPECT_EQ(ConnectionEntry(h)->state, kCsFree);
}

TEST_F(Connection, ConnectTimeOutLeavesNothingOpen) {
  // A listener that never accepts, its backlog filled by connections of our own:
  // the next connection attempt gets no answer.
  os::SocketHandle listener = os::socketListen(os::loopbackAddress(), 0, 0);
  ASSERT_NE(listener, os::kInvalidSocket);
  uint16_t port = os::socketLocalPort(listener);
  std::vector<os::SocketHandle> fillers;
  for (int i = 0; i < 8; ++i) {
    os::SocketHandle s = os::socketCreateTcp();
    // Non-blocking, because connects beyond the backlog would otherwise hold up the test itself.
    os::socketSetNonBlocking(s, true);
    os::socketConnect(s, os::loopbackAddress(), port);
    fillers.push_back(s);
  }
  // Counted with the listener and fillers open, so only a socket left by csConnect can change the
  // number.
  int sockets = os::openSocketCount();
  int rc = csConnect("127.0.0.1", port, 300);
  EXPECT_EQ(rc, kCsConnectTimeout);
  EXPECT_EQ(os::openSocketCount(), sockets);
  for (int h = 0; h < kCsConnectionCount; ++h) EXPECT_EQ(ConnectionEntry(h)->state, kCsFree);
  for (os::SocketHandle s : fillers) os::socketClose(s);
  os::socketClose(listener);
}

}  // namespace

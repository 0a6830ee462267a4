#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/base/little_endian.h"
#include "net/block_window.h"
#include "net/cs.h"
#include "net/frame_codec.h"
#include "net/item_window.h"
#include "net/request_formats.h"
#include "net/testpeer/scripted_peer.h"

// A window far deeper than the sockets hold, against a peer that answers
// strictly one request at a time and reads the next only once its reply is
// sent: with replies bigger than what fits on the way back, the peer stops
// reading while the window is still being sent. The window must turn to its
// replies instead of waiting to send; a window that waits leaves both sides
// waiting until the idle limit ends the exchange.
namespace {

using Bytes = std::vector<uint8_t>;

// Enough requests that their bytes (about 30 each, 6 MB) pass what the
// peer's receive buffer and the client's send buffer hold together (on
// loopback they grow to some 3 MB), and replies big enough that they pass
// what the way back holds many times over.
constexpr uint32_t kRequests = 200000;
constexpr uint32_t kReplyData = 1024;
// Far shorter than the default: a window that waits on its send fails the
// test in this time instead of hanging it.
constexpr uint32_t kIdleLimitMs = 15000;

Bytes Words(std::initializer_list<uint32_t> words) {
  Bytes b(4 * words.size());
  size_t i = 0;
  for (uint32_t w : words) PutInt32LE(b.data() + 4 * i++, w);
  return b;
}

// Answers every request with the reply `answer` makes of it, one at a time.
class OneAtATimePeer {
 public:
  explicit OneAtATimePeer(std::function<Bytes(const Bytes&)> answer)
      : answer_(std::move(answer)), peer_([this](mvpeer::PeerLink& link) { Serve(link); }) {}
  uint16_t port() const { return peer_.port(); }

 private:
  void Serve(mvpeer::PeerLink& link) {
    if (!link.AnswerOpening()) return;
    for (;;) {
      CSFrameHeader header;
      Bytes request;
      // The client's close message ends the script.
      if (!link.ReadFrame(&header, &request) || (header.flags & cs::kFlagControl)) return;
      if (!link.SendFrame(cs::kMagicPlain, 0, answer_(request))) return;
    }
  }

  std::function<Bytes(const Bytes&)> answer_;
  mvpeer::ScriptedPeer peer_;
};

class WindowSendTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(csStartup(), kCsOk);
    csSetIdleTimeout(kIdleLimitMs);
  }
  void TearDown() override {
    if (handle_ >= 0) csDisconnect(handle_);
    peer_.reset();
    csSetIdleTimeout(kCsDefaultIdleTimeoutMs);
    csShutdown(0);
  }
  int Connect(std::function<Bytes(const Bytes&)> answer) {
    peer_ = std::make_unique<OneAtATimePeer>(std::move(answer));
    handle_ = csConnect("127.0.0.1", peer_->port(), 5000);
    EXPECT_GE(handle_, 0);
    return handle_;
  }

  std::unique_ptr<OneAtATimePeer> peer_;
  int handle_ = -1;
};

TEST_F(WindowSendTest, ItemRepliesAreReadWhileTheRequestsCannotGo) {
  int h = Connect([](const Bytes& request) {
    uint32_t key = GetInt32LE(request.data() + cs::kUpdateItemIdOffset);
    Bytes reply = Words({cs::kItemReplyType, 0, cs::kKindCards, kReplyData});
    reply.resize(reply.size() + kReplyData, static_cast<uint8_t>(key));
    return reply;
  });
  std::vector<int32_t> keys;
  for (uint32_t k = 0; k < kRequests; ++k) keys.push_back(static_cast<int32_t>(k));
  cs::ItemWindow window(h, cs::kKindCards, kRequests, keys);
  for (uint32_t k = 0; k < kRequests; ++k) {
    uint8_t* data = nullptr;
    uint32_t length = 0;
    ASSERT_EQ(window.Next(&data, &length), kCsOk) << "reply " << k;
    ASSERT_EQ(length, kReplyData);
    EXPECT_EQ(data[0], static_cast<uint8_t>(k)) << "reply " << k << " out of order";
    csFreeReply(data);
  }
  EXPECT_TRUE(window.Finish());
}

TEST_F(WindowSendTest, BlocksAreReadWhileTheRequestsCannotGo) {
  constexpr uint32_t kFileId = 3;
  int h = Connect([](const Bytes& request) {
    uint32_t offset = GetInt32LE(request.data() + 8);
    Bytes reply = Words({cs::kBlockReplyType, kFileId, offset});
    reply.resize(reply.size() + kReplyData, static_cast<uint8_t>(offset / kReplyData));
    return reply;
  });
  cs::BlockWindow window(h, kFileId, kRequests * kReplyData, kReplyData, kRequests);
  for (uint32_t k = 0; k < kRequests; ++k) {
    cs::DecodedFrame reply;
    uint32_t length = 0;
    char text[255];
    ASSERT_EQ(window.Next(&reply, &length, text, sizeof text), kCsOk) << "block " << k;
    ASSERT_EQ(length, kReplyData);
    EXPECT_EQ(reply.data()[cs::kBlockReplyHeaderSize], static_cast<uint8_t>(k))
        << "block " << k << " out of order";
    window.Took(length);
  }
  EXPECT_EQ(window.Received(), kRequests * kReplyData);
  EXPECT_TRUE(window.Finish());
}

}  // namespace

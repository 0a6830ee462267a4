#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/base/little_endian.h"
#include "net/connection_key.h"
#include "net/cs.h"
#include "net/frame_codec.h"
#include "net/protocol_constants.h"
#include "net/request_formats.h"
#include "net/testpeer/scripted_peer.h"

// Shared by the request tests: a server that answers each request of one
// connection with the next reply of a script, and builders for reply bytes.
namespace reqtest {

using Bytes = std::vector<uint8_t>;

// The client's text for a reply it cannot read, written out here so that a
// change to the client's constant shows.
inline constexpr char kInvalid[] = "Invalid response from server";

inline Bytes Words(std::initializer_list<uint32_t> words) {
  Bytes b(4 * words.size());
  size_t i = 0;
  for (uint32_t w : words) PutInt32LE(b.data() + 4 * i++, w);
  return b;
}

inline Bytes& operator+=(Bytes& a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline Bytes Text(const std::string& s, bool terminated = true) {
  Bytes b(s.begin(), s.end());
  if (terminated) b.push_back(0);
  return b;
}

// The first n bytes.
inline Bytes Cut(Bytes b, size_t n) {
  b.resize(n);
  return b;
}

inline uint32_t WordAt(const Bytes& b, size_t offset) { return GetInt32LE(b.data() + offset); }

inline std::string FieldText(const Bytes& b, size_t offset, size_t size) {
  std::string s(reinterpret_cast<const char*>(b.data() + offset), size);
  return s.substr(0, s.find('\0'));
}

// The error reply: type 1, two unread words, the text.
inline Bytes ErrorReply(const std::string& text, bool terminated = true) {
  Bytes b = Words({1, 0, 0});
  b += Text(text, terminated);
  return b;
}

// A compatible handshake reply (server 330, oldest client 300) with the card
// data version `cards`, no server entries and no message.
inline Bytes CompatibleServerInfo(uint32_t cards) {
  Bytes b(cs::kServerInfoSize, 0);
  PutInt32LE(b.data(), cs::kServerInfoType);
  PutInt32LE(b.data() + 4, 330);
  PutInt32LE(b.data() + 8, 300);
  PutInt32LE(b.data() + cs::kVersionTableOffset, cards);
  return b;
}

// An identify reply for the user `userId` named `name`, with no message.
inline Bytes Identity(uint32_t userId, const std::string& name) {
  Bytes b(cs::kIdentifyReplySize, 0);
  PutInt32LE(b.data(), cs::kIdentifyReplyType);
  PutInt32LE(b.data() + cs::kIdentifyReplyUserIdOffset, userId);
  std::memcpy(b.data() + cs::kIdentifyReplyNameOffset, name.data(), name.size());
  return b;
}

// Answers the opening with {7, 250}, then each request with the next reply;
// records the decoded requests. An empty reply closes the link instead. With no
// reply left the link stays open until the client closes it.
class ReplyingPeer {
 public:
  explicit ReplyingPeer(std::vector<Bytes> replies)
      : replies_(std::move(replies)), peer_([this](mvpeer::PeerLink& link) { Serve(link); }) {}

  uint16_t port() const { return peer_.port(); }
  // Valid after Join.
  const std::vector<Bytes>& requests() const { return requests_; }
  void Join() { peer_.Join(); }

 private:
  void Serve(mvpeer::PeerLink& link) {
    if (!link.AnswerOpening()) return;
    for (const Bytes& reply : replies_) {
      CSFrameHeader header;
      Bytes payload;
      if (!link.ReadFrame(&header, &payload)) return;
      Bytes frame(cs::kFrameHeaderSize);
      cs::WriteFrameHeader(header, frame.data());
      frame += payload;
      cs::DecodedFrame decoded;
      CSConnectionKey none;
      if (cs::DecodeFrame(frame.data(), static_cast<uint32_t>(frame.size()), none, none,
                          &decoded) != 0) {
        return;
      }
      requests_.emplace_back(decoded.data(), decoded.data() + decoded.size());
      if (reply.empty()) {
        link.Close();
        return;
      }
      if (!link.SendFrame(cs::kMagicPlain, 0, reply)) return;
    }
    link.ReadUntilClosed();
  }

  std::vector<Bytes> replies_;
  std::vector<Bytes> requests_;
  mvpeer::ScriptedPeer peer_;
};

// Starts the layer and connects to a peer per test.
class RequestTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(csStartup(), kCsOk); }
  // The peer goes before the socket layer: on Windows the layer's clean-up
  // invalidates every socket of the process, and a peer closing its handles
  // afterwards could close reused ones.
  void TearDown() override {
    if (handle_ >= 0) csDisconnect(handle_);
    handle_ = -1;
    peer_.reset();
    csShutdown(0);
  }
  // Connects to a new peer with these replies; the handle, or a failed assertion.
  int Connect(std::vector<Bytes> replies) {
    peer_.reset();
    peer_ = std::make_unique<ReplyingPeer>(std::move(replies));
    handle_ = csConnect("127.0.0.1", peer_->port(), 5000);
    EXPECT_GE(handle_, 0);
    return handle_;
  }
  // The requests the peer saw, once the client has closed.
  const std::vector<Bytes>& Requests() {
    csDisconnect(handle_);
    handle_ = -1;
    peer_->Join();
    return peer_->requests();
  }

  std::unique_ptr<ReplyingPeer> peer_;
  int handle_ = -1;
};

}  // namespace reqtest

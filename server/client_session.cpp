#include "server/client_session.h"

#include <algorithm>
#include <cstring>

#include "core/base/little_endian.h"
#include "net/frame_codec.h"
#include "net/gzip_codec.h"
#include "net/protocol_constants.h"
#include "net/request_formats.h"
#include "net/xor_chain.h"
#include "server/fault_replies.h"
#include "server/session_socket.h"

namespace mvserver {
namespace {

bool Matches(int64_t faultType, uint32_t type) {
  return faultType >= 0 && static_cast<uint32_t>(faultType) == type;
}
// The block's copy of the file byte at `offset` inverted, for tests of a
// client that must notice a block changed in flight.
void FlipBlockByte(int64_t offset, Reply* reply) {
  if (reply->source && !reply->LoadSource()) return;
  uint32_t at = GetInt32LE(reply->payload() + 8);  // the block's offset in the file
  uint64_t n = reply->payloadSize() - cs::kBlockReplyHeaderSize;
  if (static_cast<uint64_t>(offset) < at || static_cast<uint64_t>(offset) >= at + n) return;
  reply->payload()[cs::kBlockReplyHeaderSize + (offset - at)] ^= 0xFF;
}

bool MatchesOrAny(int64_t faultType, uint32_t type) {
  return faultType < 0 || static_cast<uint32_t>(faultType) == type;
}

// Reads take at least this much room, so that small frames that arrive
// together cost one call.
constexpr size_t kReadRoom = 4096;
// Frames answered in one turn of the loop before the session lets the other
// sessions of its loop have theirs; it takes up its buffered frames again at
// once after them.
constexpr int kFramesPerTurn = 16;

}  // namespace

ClientSession::ClientSession(os::SocketHandle socket, std::shared_ptr<const ContentStore> store,
                             const SessionConfig& config, RequestLog* log)
    : socket_(socket),
      store_(std::move(store)),
      config_(config),
      log_(log),
      handler_(store_.get(), config.blockSize ? config.blockSize : store_->settings().blockSize) {}

ClientSession::~ClientSession() { os::socketClose(socket_); }

void ClientSession::Start(Clock::time_point now) {
  peer_ = PeerAddress(socket_);
  if (!ConfigureSessionSocket(socket_)) return End("closed");
  WaitForRequest(now);
  state_ = State::kOpening;
}

void ClientSession::WaitForRequest(Clock::time_point now) {
  state_ = State::kWaiting;
  deadline_ = now + std::chrono::milliseconds(config_.idleTimeoutMs);
}

void ClientSession::End(const std::string& why) {
  if (!ended_ && config_.counters) config_.counters->CountSessionEnd(why);
  if (!ended_ && log_ && !why.empty()) log_->Note(peer_, why);
  ended_ = true;
}

void ClientSession::OnReady(bool readable, bool writable, bool hangup, Clock::time_point now) {
  if (!ended_ && state_ == State::kDelaying && hangup) return End("closed");
  if (!ended_ && state_ == State::kSending && !resting_ && (writable || hangup)) Flush(now);
  readable = readable || hangup;
  if (!ended_ && wantsRead() && readable) Read(now);
}

void ClientSession::OnDeadline(Clock::time_point now) {
  if (ended_ || now < deadline_) return;
  switch (state_) {
    case State::kDelaying: {
      std::vector<uint8_t> request;
      request.swap(delayed_);
      return Answer(request, now);
    }
    case State::kSending:
      if (resting_) {  // the trickle fault's pause is over
        resting_ = false;
        return Flush(now);
      }
      return Sent(false, now);
    case State::kOpening:
      return End("idle time-out");
    case State::kWaiting: {
      if (yielded_) {
        yielded_ = false;
        WaitForRequest(now);
        return Process(now);
      }
      // An idle client is told that the server closes; it may still be
      // listening. One try: the session ends either way.
      if (inEnd_ - inStart_ < cs::kFrameHeaderSize) {
        std::vector<uint8_t> close = ControlFrame(cs::kControlClose, 0);
        SendSome(socket_, close.data(), close.size(), false);
      }
      return End("idle time-out");
    }
  }
}

void ClientSession::Read(Clock::time_point now) {
  if (in_.size() - inEnd_ < kReadRoom) {
    if (inStart_ > 0) {  // what is left goes to the front first
      std::memmove(in_.data(), in_.data() + inStart_, inEnd_ - inStart_);
      inEnd_ -= inStart_;
      inStart_ = 0;
    }
    if (in_.size() - inEnd_ < kReadRoom) in_.resize(inEnd_ + kReadRoom);
  }
  int64_t got = ReceiveSome(socket_, in_.data() + inEnd_, in_.size() - inEnd_);
  if (got < 0)
    return End(inEnd_ - inStart_ >= cs::kFrameHeaderSize ? "closed in a frame" : "closed");
  inEnd_ += static_cast<size_t>(got);
  Process(now);
}

// Answers the frames that have arrived whole, in order, one at a time: the
// next waits until the reply before it is sent, so a client that stops
// reading gets nothing more and holds one reply's worth, not a queue. After
// kFramesPerTurn frames the rest wait for the next turn (a deadline due now).
void ClientSession::Process(Clock::time_point now) {
  std::vector<uint8_t> payload;
  uint32_t flags = 0, magic = 0;
  processing_ = true;
  int answered = 0;
  while (!ended_ && (state_ == State::kOpening || state_ == State::kWaiting)) {
    if (answered == kFramesPerTurn) {
      if (inEnd_ - inStart_ >= cs::kFrameHeaderSize) {
        yielded_ = true;
        deadline_ = now + std::chrono::microseconds(1);
      }
      break;
    }
    if (!TakeFrame(&payload, &flags, &magic)) break;
    if (!Decode(magic, flags, &payload)) break;
    replyMagic_ = magic;
    OnFrame(payload, flags, now);
    ++answered;
  }
  processing_ = false;
  // A session with nothing buffered keeps no buffer: idle sessions cost
  // little more than their socket.
  if (inStart_ == inEnd_) {
    inStart_ = inEnd_ = 0;
    std::vector<uint8_t>().swap(in_);
  }
}

// One whole frame out of the buffer; false while it has not all arrived (or
// the session ended on a bad header).
bool ClientSession::TakeFrame(std::vector<uint8_t>* payload, uint32_t* flags, uint32_t* magic) {
  size_t have = inEnd_ - inStart_;
  if (have < cs::kFrameHeaderSize) return false;
  CSFrameHeader h;
  if (cs::ParseFrameHeader(in_.data() + inStart_, &h) != 0) {
    End("garbage: bad frame marker");
    return false;
  }
  if (h.length > config_.maxRequestBytes) {
    End("garbage: frame of " + std::to_string(h.length) + " bytes");
    return false;
  }
  size_t size = cs::kFrameHeaderSize + h.length;
  if (have < size) {
    if (in_.size() < inStart_ + size) in_.resize(inStart_ + size);
    return false;
  }
  const uint8_t* body = in_.data() + inStart_ + cs::kFrameHeaderSize;
  payload->assign(body, body + h.length);
  inStart_ += size;
  *flags = h.flags;
  *magic = h.magic;
  return true;
}

bool ClientSession::Decode(uint32_t magic, uint32_t flags, std::vector<uint8_t>* payload) {
  if (flags & cs::kFlagEnciphered) {
    // Only the XOR chain can be undone here: the keyed cipher uses the client's
    // own keys, which it never sends.
    uint32_t n = static_cast<uint32_t>(payload->size());
    std::vector<uint8_t> plain(n);
    if (magic != cs::kMagicPlain || n == 0 ||
        cs::XorChainDecode(payload->data(), n, plain.data(), n) != n) {
      End("garbage: cannot decipher");
      return false;
    }
    payload->swap(plain);
  } else if (flags & cs::kFlagDigest) {
    End("garbage: digest trailer");
    return false;
  }
  if (flags & cs::kFlagCompressed) {
    std::vector<uint8_t> plain;
    if (!cs::GzipDecompress(payload->data(), payload->size(), config_.maxRequestBytes, &plain)) {
      End("garbage: cannot decompress");
      return false;
    }
    payload->swap(plain);
  }
  return true;
}

void ClientSession::OnFrame(std::vector<uint8_t>& payload, uint32_t flags, Clock::time_point now) {
  bool control = (flags & cs::kFlagControl) != 0;
  if (control && payload.size() < cs::kControlSize) return End("garbage: short control message");
  uint32_t type = control ? GetInt32LE(payload.data()) : 0;
  uint32_t value = control ? GetInt32LE(payload.data() + 4) : 0;
  if (state_ == State::kOpening) {
    if (!control || type != cs::kControlProtocolVersion)
      return End("garbage: no connection opening");
    clientFramingVersion_ = value;
    PrepareControl(cs::kControlProtocolVersion, store_->settings().framingVersion, After::kNext);
    out_.failNote = "send failed";
    return Queue(now);
  }
  if (!control) {
    requestArrived_ = now;
    if (config_.faults.delayMs) {
      delayed_.swap(payload);
      state_ = State::kDelaying;
      deadline_ = now + std::chrono::milliseconds(config_.faults.delayMs);
      return;
    }
    return Answer(payload, now);
  }
  if (type == cs::kControlClose) {
    if (value == 0) return End("close");
    PrepareControl(cs::kControlClose, 0, After::kEnd);
    return Queue(now);
  }
  if (type != cs::kControlStatus) return End("garbage: control message " + std::to_string(type));
  // A status from a client carries nothing the server acts on.
  WaitForRequest(now);
}

void ClientSession::Answer(const std::vector<uint8_t>& request, Clock::time_point now) {
  uint32_t type = request.size() >= 4 ? GetInt32LE(request.data()) : 0;
  const FaultOptions& faults = config_.faults;
  std::string name = std::to_string(type) + " " + RequestTypeName(type);
  if (Matches(faults.statusRequestType, type)) {
    PrepareControl(cs::kControlStatus, faults.statusValue, After::kNext);
    out_.logged = true;
    out_.request = name;
    out_.type = type;
    out_.asked = requestArrived_;
    out_.result = "status " + std::to_string(faults.statusValue);
    return Queue(now);
  }
  Reply reply;
  if (Matches(faults.errorRequestType, type)) {
    MakeErrorReply(type, "Request refused by the server", &reply);
  } else {
    std::vector<uint8_t> asked = FaultedRequest(faults, request);
    handler_.Handle(asked.data(), static_cast<uint32_t>(asked.size()), &reply);
    FaultReply(faults, &reply);
  }
  if (faults.flipBlockByte >= 0 && reply.isFileBlock) FlipBlockByte(faults.flipBlockByte, &reply);
  BuildReply(&reply);
  out_.logged = true;
  out_.request = name;
  out_.type = type;
  out_.asked = requestArrived_;
  out_.result = reply.result;
  out_.isError = reply.isError;
  if (faults.closeAfterBytes >= 0 && MatchesOrAny(faults.closeRequestType, reply.requestType)) {
    out_.limit = std::min<uint64_t>(out_.limit, static_cast<uint64_t>(faults.closeAfterBytes));
    out_.after = After::kCut;
  }
  Queue(now);
}

// The frame of a reply into out_: compressed and scrambled as the settings
// say, or, where neither applies, the header and a block's file bytes as they
// are, the bytes sent straight from the file.
void ClientSession::BuildReply(Reply* reply) {
  const ServerSettings& settings = store_->settings();
  bool compress = (settings.compress == CompressMode::kAll ||
                   (settings.compress == CompressMode::kReplies && !reply->isFileBlock)) &&
                  reply->payloadSize() >= cs::kMinCompressedPayload &&
                  clientFramingVersion_ >= cs::kMinCompressionVersion;
  // The scrambler pads to whole words. The padding is harmless after every
  // reply whose length is in its fields, but it would become part of a file
  // block or follow a gzip trailer; those go unscrambled unless they are whole words.
  bool padSafe = !reply->isFileBlock;
  bool mayScramble = settings.xorChain && reply->payloadSize() > 0;
  if (reply->source && (compress || mayScramble) && !reply->LoadSource())
    MakeErrorReply(reply->requestType, "Cannot read file", reply);
  uint32_t flags = 0;
  const uint8_t* body = reply->payload();
  uint32_t size = reply->payloadSize();
  std::vector<uint8_t> compressed, framed;
  if (compress && size >= cs::kMinCompressedPayload && cs::GzipCompress(body, size, &compressed) &&
      compressed.size() < size) {
    flags |= cs::kFlagCompressed;
    body = compressed.data();
    size = static_cast<uint32_t>(compressed.size());
    padSafe = false;
  }
  if (mayScramble && size > 0 && (size % 4 == 0 || padSafe)) {
    uint32_t room = (size + 3) / 4 * 4;
    framed.resize(cs::kFrameHeaderSize + room);
    if (cs::XorChainEncode(body, size, framed.data() + cs::kFrameHeaderSize, room) == room) {
      flags |= cs::kFlagEnciphered;
      size = room;
    }
  }
  CSFrameHeader header{(flags & cs::kFlagEnciphered) ? cs::kMagicPlain : replyMagic_, flags, size};
  out_ = Output();
  if (!(flags & (cs::kFlagEnciphered | cs::kFlagCompressed))) {
    cs::WriteFrameHeader(header, reply->frame.data());
    out_.bytes.swap(reply->frame);
    out_.file = std::move(reply->source);
    out_.fileOffset = reply->sourceOffset;
    out_.fileBytes = out_.file ? reply->sourceBytes : 0;
  } else {
    if (!(flags & cs::kFlagEnciphered)) {
      framed.assign(cs::kFrameHeaderSize, 0);
      framed.insert(framed.end(), body, body + size);
    }
    cs::WriteFrameHeader(header, framed.data());
    out_.bytes.swap(framed);
  }
  out_.limit = out_.bytes.size() + out_.fileBytes;
}

std::vector<uint8_t> ClientSession::ControlFrame(uint32_t type, uint32_t value) const {
  uint8_t body[cs::kControlSize];
  PutInt32LE(body, type);
  PutInt32LE(body + 4, value);
  std::vector<uint8_t> frame(cs::kFrameHeaderSize + cs::kControlSize);
  uint8_t* payload = frame.data() + cs::kFrameHeaderSize;
  std::memcpy(payload, body, cs::kControlSize);
  uint32_t flags = cs::kFlagControl;
  if (store_->settings().xorChain &&
      cs::XorChainEncode(body, cs::kControlSize, payload, cs::kControlSize) == cs::kControlSize)
    flags |= cs::kFlagEnciphered;
  uint32_t magic = (flags & cs::kFlagEnciphered) ? cs::kMagicPlain : replyMagic_;
  cs::WriteFrameHeader(CSFrameHeader{magic, flags, cs::kControlSize}, frame.data());
  return frame;
}

void ClientSession::PrepareControl(uint32_t type, uint32_t value, After after) {
  out_ = Output();
  out_.bytes = ControlFrame(type, value);
  // Control messages are not replies to a request: the cut-after fault leaves them alone.
  out_.limit = out_.bytes.size();
  out_.after = after;
}

void ClientSession::Queue(Clock::time_point now) {
  state_ = State::kSending;
  deadline_ = now + std::chrono::milliseconds(config_.idleTimeoutMs);
  Flush(now);
}

// Sends what the socket takes now; with the segment fault, every piece of
// that size goes in a call of its own; with the trickle fault, one piece of
// its size goes out and the rest waits for the pause to end.
void ClientSession::Flush(Clock::time_point now) {
  const FaultOptions& faults = config_.faults;
  size_t segment = faults.trickleBytes ? faults.trickleBytes : faults.segmentBytes;
  while (!ended_ && out_.sent < out_.limit) {
    uint64_t left = out_.limit - out_.sent;
    size_t piece = static_cast<size_t>(std::min<uint64_t>(left, segment ? segment : 1u << 30));
    int64_t moved;
    if (out_.sent < out_.bytes.size()) {
      piece = std::min(piece, out_.bytes.size() - static_cast<size_t>(out_.sent));
      bool more = out_.sent + piece < out_.limit;
      moved = SendSome(socket_, out_.bytes.data() + out_.sent, piece, more && segment == 0);
    } else {
      uint64_t into = out_.sent - out_.bytes.size();
      moved = SendFileSome(socket_, out_.file->descriptor(), out_.fileOffset + into, piece);
    }
    if (moved < 0) return Sent(false, now);
    if (moved == 0) return;  // the socket is full: the loop waits until it is writable
    out_.sent += static_cast<uint64_t>(moved);
    deadline_ = now + std::chrono::milliseconds(config_.idleTimeoutMs);
    if (faults.trickleBytes && out_.sent < out_.limit) {
      resting_ = true;
      deadline_ = now + std::chrono::milliseconds(faults.trickleMs);
      return;
    }
  }
  if (!ended_) Sent(true, now);
}

// The reply is out (or could not be sent): its log line and counts, then
// what follows it.
void ClientSession::Sent(bool ok, Clock::time_point now) {
  if (out_.logged) {
    if (ServerCounters* counters = config_.counters)
      counters->CountReply(out_.type, out_.sent, ok, out_.isError, Clock::now() - out_.asked);
    if (log_)
      log_->Write(peer_, out_.request, ok ? out_.result : out_.result + " (send failed)",
                  out_.sent);
  }
  After after = out_.after;
  uint64_t sent = out_.sent;
  std::string failNote = out_.failNote;
  out_ = Output();
  if (!ok) return End(failNote);
  if (after == After::kEnd) return End("close");
  if (after == After::kCut) {
    os::socketShutdown(socket_);
    return End("cut after " + std::to_string(sent) + " bytes (fault)");
  }
  WaitForRequest(now);
  if (!processing_) Process(now);  // inside Process, its loop takes the next frame
}

}  // namespace mvserver

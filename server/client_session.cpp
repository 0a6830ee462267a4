#include "server/client_session.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "core/little_endian.h"
#include "net/frame_codec.h"
#include "net/gzip_codec.h"
#include "net/protocol_constants.h"
#include "net/xor_chain.h"
#include "server/session_socket.h"

namespace mvserver {
namespace {

bool Matches(int64_t faultType, uint32_t type) { return faultType >= 0 && static_cast<uint32_t>(faultType) == type; }
bool MatchesOrAny(int64_t faultType, uint32_t type) { return faultType < 0 || static_cast<uint32_t>(faultType) == type; }

}  // namespace

ClientSession::ClientSession(os::SocketHandle socket, std::shared_ptr<const ContentStore> store,
                             const SessionConfig& config, RequestLog* log)
    : socket_(socket),
      store_(std::move(store)),
      config_(config),
      log_(log),
      handler_(store_.get(), config.blockSize ? config.blockSize : store_->settings().blockSize) {}

void ClientSession::Run() {
  peer_ = PeerAddress(socket_);
  ConfigureSessionSocket(socket_, config_.idleTimeoutMs);
  if (!Open()) return;
  std::vector<uint8_t> payload;
  uint32_t type = 0, value = 0;
  while (!ended_) {
    Frame frame = ReadFrame(&payload, &type, &value);
    if (frame == Frame::kEnd) {
      // An idle client is told that the server closes; it may still be listening.
      if (idle_) SendControl(cs::kControlClose, 0);
      return;
    }
    if (frame == Frame::kData) {
      if (!Answer(payload)) return;
      continue;
    }
    if (type == cs::kControlClose) {
      if (value != 0) SendControl(cs::kControlClose, 0);
      return End("close");
    }
    if (type != cs::kControlStatus) return End("garbage: control message " + std::to_string(type));
    // A status from a client carries nothing the server acts on.
  }
}

void ClientSession::End(const std::string& why) {
  if (!ended_ && log_) log_->Note(peer_, why);
  ended_ = true;
}

bool ClientSession::Open() {
  std::vector<uint8_t> payload;
  uint32_t type = 0, value = 0;
  Frame frame = ReadFrame(&payload, &type, &value);
  if (frame == Frame::kEnd) return false;
  if (frame != Frame::kControl || type != cs::kControlProtocolVersion) {
    End("garbage: no connection opening");
    return false;
  }
  clientFramingVersion_ = value;
  if (!SendControl(cs::kControlProtocolVersion, store_->settings().framingVersion)) {
    End("send failed");
    return false;
  }
  return true;
}

ClientSession::Frame ClientSession::ReadFrame(std::vector<uint8_t>* payload, uint32_t* controlType,
                                              uint32_t* controlValue) {
  uint8_t header[cs::kFrameHeaderSize];
  bool timedOut = false;
  auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(config_.idleTimeoutMs);
  int r = ReadExactBy(socket_, header, sizeof header, deadline, &timedOut);
  if (r != 1) {
    idle_ = timedOut;
    End(timedOut ? "idle time-out" : "closed");
    return Frame::kEnd;
  }
  CSFrameHeader h;
  if (cs::ParseFrameHeader(header, &h) != 0) {
    End("garbage: bad frame marker");
    return Frame::kEnd;
  }
  if (h.length > config_.maxRequestBytes) {
    End("garbage: frame of " + std::to_string(h.length) + " bytes");
    return Frame::kEnd;
  }
  payload->resize(h.length);
  r = ReadExactBy(socket_, payload->data(), h.length, deadline, &timedOut);
  if (r != 1) {
    End(timedOut ? "idle time-out" : "closed in a frame");
    return Frame::kEnd;
  }
  if (!Decode(h.magic, h.flags, payload)) return Frame::kEnd;
  replyMagic_ = h.magic;
  if (!(h.flags & cs::kFlagControl)) return Frame::kData;
  if (payload->size() < cs::kControlSize) {
    End("garbage: short control message");
    return Frame::kEnd;
  }
  *controlType = GetInt32LE(payload->data());
  *controlValue = GetInt32LE(payload->data() + 4);
  return Frame::kControl;
}

bool ClientSession::Decode(uint32_t magic, uint32_t flags, std::vector<uint8_t>* payload) {
  if (flags & cs::kFlagEnciphered) {
    // Only the XOR chain can be undone here: the keyed cipher uses the client's
    // own keys, which it never sends.
    uint32_t n = static_cast<uint32_t>(payload->size());
    std::vector<uint8_t> plain(n);
    if (magic != cs::kMagicPlain || n == 0 || cs::XorChainDecode(payload->data(), n, plain.data(), n) != n) {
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

bool ClientSession::Answer(const std::vector<uint8_t>& request) {
  uint32_t type = request.size() >= 4 ? GetInt32LE(request.data()) : 0;
  const FaultOptions& faults = config_.faults;
  std::string name = std::to_string(type) + " " + RequestTypeName(type);
  if (faults.delayMs) std::this_thread::sleep_for(std::chrono::milliseconds(faults.delayMs));
  if (Matches(faults.statusRequestType, type)) {
    bool sent = SendControl(cs::kControlStatus, faults.statusValue);
    if (log_) log_->Write(peer_, name, "status " + std::to_string(faults.statusValue), 20);
    return sent;
  }
  Reply reply;
  if (Matches(faults.errorRequestType, type)) {
    MakeErrorReply(type, "Request refused by the server", &reply);
  } else {
    handler_.Handle(request.data(), static_cast<uint32_t>(request.size()), &reply);
  }
  uint64_t sent = 0;
  bool ok = SendReply(&reply, &sent);
  if (ServerCounters* counters = config_.counters) {
    ++counters->requests;
    counters->bytesSent += sent;
    if (!ok || reply.isError) ++counters->errors;
  }
  if (log_) log_->Write(peer_, name, ok ? reply.result : reply.result + " (send failed)", sent);
  return ok;
}

bool ClientSession::SendReply(Reply* reply, uint64_t* sentBytes) {
  const ServerSettings& settings = store_->settings();
  uint32_t flags = 0;
  const uint8_t* body = reply->payload();
  uint32_t size = reply->payloadSize();
  std::vector<uint8_t> compressed, scrambled;
  bool compress = settings.compress == CompressMode::kAll ||
                  (settings.compress == CompressMode::kReplies && !reply->isFileBlock);
  if (compress && size >= cs::kMinCompressedPayload && clientFramingVersion_ >= cs::kMinCompressionVersion &&
      cs::GzipCompress(body, size, &compressed) && compressed.size() < size) {
    flags |= cs::kFlagCompressed;
    body = compressed.data();
    size = static_cast<uint32_t>(compressed.size());
  }
  // The scrambler pads to whole words. The padding is harmless after every
  // reply whose length is in its fields, but it would become part of a file
  // block or follow a gzip trailer; those go unscrambled unless they are whole words.
  bool padSafe = !reply->isFileBlock && !(flags & cs::kFlagCompressed);
  if (settings.xorChain && size > 0 && (size % 4 == 0 || padSafe)) {
    uint32_t room = (size + 3) / 4 * 4;
    scrambled.resize(cs::kFrameHeaderSize + room);
    if (cs::XorChainEncode(body, size, scrambled.data() + cs::kFrameHeaderSize, room) == room) {
      flags |= cs::kFlagEnciphered;
      size = room;
    }
  }
  CSFrameHeader header{(flags & cs::kFlagEnciphered) ? cs::kMagicPlain : replyMagic_, flags, size};
  if (!(flags & (cs::kFlagEnciphered | cs::kFlagCompressed))) {
    cs::WriteFrameHeader(header, reply->frame.data());
    return SendFrame(reply->frame.data(), reply->frame.size(), reply->requestType, sentBytes);
  }
  if (!(flags & cs::kFlagEnciphered)) {
    scrambled.assign(cs::kFrameHeaderSize, 0);
    scrambled.insert(scrambled.end(), body, body + size);
  }
  cs::WriteFrameHeader(header, scrambled.data());
  return SendFrame(scrambled.data(), scrambled.size(), reply->requestType, sentBytes);
}

bool ClientSession::SendControl(uint32_t type, uint32_t value) {
  Reply reply;
  reply.Resize(cs::kControlSize);
  PutInt32LE(reply.payload(), type);
  PutInt32LE(reply.payload() + 4, value);
  uint32_t flags = cs::kFlagControl;
  uint8_t* body = reply.payload();
  uint8_t scrambled[cs::kControlSize];
  if (store_->settings().xorChain &&
      cs::XorChainEncode(body, cs::kControlSize, scrambled, cs::kControlSize) == cs::kControlSize) {
    std::memcpy(body, scrambled, cs::kControlSize);
    flags |= cs::kFlagEnciphered;
  }
  uint32_t magic = (flags & cs::kFlagEnciphered) ? cs::kMagicPlain : replyMagic_;
  cs::WriteFrameHeader(CSFrameHeader{magic, flags, cs::kControlSize}, reply.frame.data());
  // Control messages are not replies to a request: the cut-after fault leaves them alone.
  return SendAll(socket_, reply.frame.data(), reply.frame.size(), config_.faults.segmentBytes);
}

bool ClientSession::SendFrame(const uint8_t* frame, size_t size, uint32_t requestType, uint64_t* sentBytes) {
  const FaultOptions& faults = config_.faults;
  if (faults.closeAfterBytes >= 0 && MatchesOrAny(faults.closeRequestType, requestType)) {
    size_t cut = std::min(size, static_cast<size_t>(faults.closeAfterBytes));
    SendAll(socket_, frame, cut, faults.segmentBytes);
    *sentBytes = cut;
    os::socketShutdown(socket_);
    End("cut after " + std::to_string(cut) + " bytes (fault)");
    return false;
  }
  if (!SendAll(socket_, frame, size, faults.segmentBytes)) return false;
  *sentBytes = size;
  return true;
}

}  // namespace mvserver

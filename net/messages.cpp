#include <atomic>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/base/debug_log.h"
#include "core/base/little_endian.h"
#include "net/connection_table.h"
#include "net/cs.h"
#include "net/frame_codec.h"
#include "net/gzip_codec.h"
#include "net/protocol_constants.h"
#include "net/request_batch.h"

namespace {

// Read once for each frame sent, so a change applies from the next frame on; receiving does not
// depend on it.
std::atomic<bool> compressionOn{false};
std::atomic<int> lastTransportError{0};

bool Connected(CSConnection* c) { return c != nullptr && c->state == kCsConnected; }

// Appends the frame of one outgoing message to `wire`, encoded as the entry's
// state has it now: its marker and whether the server takes compression.
int AppendFrame(CSConnection* c, uint32_t flags, const uint8_t* payload, uint32_t length,
                std::vector<uint8_t>* wire) {
  if (compressionOn) flags |= cs::kFlagCompressed;
  std::vector<uint8_t> compressed;
  if ((flags & cs::kFlagCompressed) && length >= cs::kMinCompressedPayload &&
      c->peerVersion >= static_cast<int32_t>(cs::kMinCompressionVersion)) {
    if (!cs::GzipCompress(payload, length, &compressed)) return kCsCompressionFailed;
    payload = compressed.data();
    length = static_cast<uint32_t>(compressed.size());
  } else {
    flags &= ~cs::kFlagCompressed;
  }
  uint32_t magic = c->keyedCipher ? cs::kMagicKeyed : cs::kMagicPlain;
  std::vector<uint8_t> frame = cs::EncodeFrame(magic, flags, payload, length);
  wire->insert(wire->end(), frame.begin(), frame.end());
  return kCsOk;
}

int SendFrame(int handle, uint32_t flags, const uint8_t* payload, uint32_t length) {
  CSConnection* c = ConnectionEntry(handle);
  if (!Connected(c)) return kCsSendNotConnected;
  std::vector<uint8_t> frame;
  int rc = AppendFrame(c, flags, payload, length, &frame);
  if (rc != kCsOk) return rc;
  return SendAll(handle, frame.data(), static_cast<uint32_t>(frame.size()));
}

void ControlPayload(uint32_t type, uint32_t value, uint8_t* payload) {
  PutInt32LE(payload, type);
  PutInt32LE(payload + 4, value);
}

int SendControl(int handle, uint32_t type, uint32_t value) {
  uint8_t payload[cs::kControlSize];
  ControlPayload(type, value, payload);
  return SendFrame(handle, cs::kFlagControl, payload, sizeof payload);
}

// Reads and decodes one frame, data or control.
int ReceiveOne(int handle, CSBufferedFrame* buffered, cs::DecodedFrame* frame) {
  CSConnection* c = ConnectionEntry(handle);
  // Clears the last frame first, so that a failed receive leaves no old data to be taken for new.
  frame->Reset();
  int rc = ReceiveFrame(handle, buffered);
  if (rc != kCsOk) return rc;
  rc = cs::DecodeFrame(c->receiveBuffer + buffered->offset, buffered->size, c->connectionKeyA,
                       c->connectionKeyB, frame);
  if (rc != kCsOk) {
    DebugLog("Connection %d: frame refused with %d (flags %X, length %u)", handle, rc,
             frame->header.flags, frame->header.length);
  }
  return rc;
}

// A close message: echo it when asked, then the receive ends.
int OnClose(int handle, uint32_t value) {
  // The echo carries 0, which asks for no further echo, so two ends cannot answer each other
  // endlessly. Its result is ignored, as the connection is ending anyway.
  if (value != 0) SendControl(handle, cs::kControlClose, 0);
  return kCsClosedByPeer;
}

}  // namespace

int csSendMessage(int handle, const void* data, uint32_t length) {
  return SendFrame(handle, 0, static_cast<const uint8_t*>(data), length);
}

namespace cs {

int SendMessages(int handle, const uint8_t* messages, uint32_t length, uint32_t count) {
  CSConnection* c = ConnectionEntry(handle);
  if (!Connected(c)) return kCsSendNotConnected;
  std::vector<uint8_t> frames;
  frames.reserve(static_cast<size_t>(count) * (kFrameHeaderSize + length));
  for (uint32_t i = 0; i < count; ++i) {
    if (int rc = AppendFrame(c, 0, messages + static_cast<size_t>(i) * length, length, &frames))
      return rc;
  }
  return SendAll(handle, frames.data(), static_cast<uint32_t>(frames.size()));
}

}  // namespace cs

int ReceiveDataMessage(int handle, CSBufferedFrame* buffered, cs::DecodedFrame* frame) {
  if (!Connected(ConnectionEntry(handle))) return kCsReceiveNotConnected;
  // Started once for the whole message: the loop does not start it again for each status frame it
  // skips.
  StartReplyClock(handle);
  for (;;) {
    int rc = ReceiveOne(handle, buffered, frame);
    if (rc != kCsOk || !frame->isControl) return rc;
    switch (frame->controlType) {
      case cs::kControlStatus:
        // A zero status carries no news and the wait goes on; any other value becomes the result
        // in place of a data message.
        if (frame->controlValue == 0) continue;
        return static_cast<int>(frame->controlValue);
      case cs::kControlClose:
        return OnClose(handle, frame->controlValue);
      default:
        return kCsBadFrame;  // the protocol version belongs to the opening alone
    }
  }
}

int csReceiveMessage(int handle, void* buffer, uint32_t capacity, uint32_t* length,
                     uint32_t* flags) {
  CSBufferedFrame buffered;
  cs::DecodedFrame frame;
  int rc = ReceiveDataMessage(handle, &buffered, &frame);
  if (rc != kCsOk) return rc;
  *length = frame.size();
  *flags = frame.header.flags;
  // Length and flags are already set, so the caller learns the decoded size it needs and can call
  // again with a larger buffer.
  if (frame.size() > capacity) {
    UnreceiveFrame(handle, buffered);
    return kCsBufferTooSmall;
  }
  if (frame.size() > 0) std::memcpy(buffer, frame.data(), frame.size());
  return kCsOk;
}

// The message is decoded once, then copied into a buffer of its own size
// (a decoded length, bounded by kMaxPayloadLength).
int csReceiveReply(int handle, uint8_t** buffer, uint32_t* length) {
  *buffer = nullptr;
  *length = 0;
  CSBufferedFrame buffered;
  cs::DecodedFrame frame;
  int rc = ReceiveDataMessage(handle, &buffered, &frame);
  if (rc != kCsOk) {
    // The real cause, a transport code or the peer's status, is kept for csGetLastError, while the
    // caller gets the one result kCsNoEntry.
    csSetLastError(rc);
    return kCsNoEntry;
  }
  // An empty reply still gets one byte, since malloc(0) may return null and would look like a lack
  // of memory.
  auto* reply = static_cast<uint8_t*>(std::malloc(frame.size() > 0 ? frame.size() : 1));
  if (reply == nullptr) return kCsNoMemory;
  if (frame.size() > 0) std::memcpy(reply, frame.data(), frame.size());
  *buffer = reply;
  *length = frame.size();
  return kCsOk;
}

void csFreeReply(uint8_t* buffer) { std::free(buffer); }

int csGetLastError() { return lastTransportError; }
void csSetLastError(int code) { lastTransportError = code; }

void csEnableCompression() { compressionOn = true; }
void csDisableCompression() { compressionOn = false; }

int OpenConnection(int handle, const CSMessage* ahead, int count) {
  CSConnection* c = ConnectionEntry(handle);
  StartReplyClock(handle);
  // The messages sent ahead go in the same write as the opening, encoded as
  // they would be sent now: a fresh entry's marker, and no compression, since
  // the server has not yet said that it takes it.
  uint8_t opening[cs::kControlSize];
  ControlPayload(cs::kControlProtocolVersion, cs::kFramingVersion, opening);
  std::vector<uint8_t> wire;
  int rc = AppendFrame(c, cs::kFlagControl, opening, sizeof opening, &wire);
  for (int i = 0; rc == kCsOk && i < count; ++i) {
    rc = AppendFrame(c, 0, static_cast<const uint8_t*>(ahead[i].data), ahead[i].length, &wire);
  }
  if (rc == kCsOk) rc = SendAll(handle, wire.data(), static_cast<uint32_t>(wire.size()));
  if (rc != kCsOk) return rc;
  CSBufferedFrame buffered;
  cs::DecodedFrame control;
  rc = ReceiveOne(handle, &buffered, &control);
  if (rc == kCsBadFrame) return kCsNoEntry;
  if (rc != kCsOk) return rc;
  if (!control.isControl) return kCsNoEntry;
  switch (control.controlType) {
    case cs::kControlStatus:
      return static_cast<int>(control.controlValue);
    case cs::kControlClose:
      return OnClose(handle, control.controlValue);
    case cs::kControlProtocolVersion:
      if (control.controlValue >= cs::kMinPeerVersion &&
          control.controlValue / 100 <= cs::kMaxPeerVersionHundreds) {
        c->peerVersion = static_cast<int32_t>(control.controlValue);
        return kCsOk;
      }
      return kCsNoEntry;
    default:
      return kCsNoEntry;
  }
}

void CloseConnection(int handle) { SendControl(handle, cs::kControlClose, 0); }

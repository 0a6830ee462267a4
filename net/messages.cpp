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

namespace {

std::atomic<bool> compressionOn{false};
std::atomic<int> lastTransportError{0};

constexpr uint32_t kReplyFirstTry = 4096;

bool Connected(CSConnection* c) { return c != nullptr && c->state == kCsConnected; }

int SendFrame(int handle, uint32_t flags, const uint8_t* payload, uint32_t length) {
  CSConnection* c = ConnectionEntry(handle);
  if (!Connected(c)) return kCsSendNotConnected;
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
  return SendAll(handle, frame.data(), static_cast<uint32_t>(frame.size()));
}

int SendControl(int handle, uint32_t type, uint32_t value) {
  uint8_t payload[cs::kControlSize];
  PutInt32LE(payload, type);
  PutInt32LE(payload + 4, value);
  return SendFrame(handle, cs::kFlagControl, payload, sizeof payload);
}

struct Control {
  bool present = false;
  uint32_t type = 0;
  uint32_t value = 0;
};

// Reads and decodes one frame: a data message into `buffer` (or -45 with the
// frame put back), or a control message into `control`.
int ReceiveOne(int handle, uint8_t* buffer, uint32_t capacity, uint32_t* length, uint32_t* flags,
               Control* control) {
  CSConnection* c = ConnectionEntry(handle);
  CSBufferedFrame buffered;
  int rc = ReceiveFrame(handle, &buffered);
  if (rc != kCsOk) return rc;
  cs::DecodedFrame frame;
  rc = cs::DecodeFrame(c->receiveBuffer + buffered.offset, buffered.size, c->connectionKeyA,
                       c->connectionKeyB, &frame);
  if (rc != kCsOk) {
    DebugLog("Connection %d: frame refused with %d (flags %X, length %u)", handle, rc,
             frame.header.flags, frame.header.length);
    return rc;
  }
  if (frame.isControl) {
    control->present = true;
    control->type = frame.controlType;
    control->value = frame.controlValue;
    return kCsOk;
  }
  control->present = false;
  *length = frame.size();
  *flags = frame.header.flags;
  if (frame.size() > capacity) {
    UnreceiveFrame(handle, buffered);
    return kCsBufferTooSmall;
  }
  if (frame.size() > 0) std::memcpy(buffer, frame.data(), frame.size());
  return kCsOk;
}

// A close message: echo it when asked, then the receive ends.
int OnClose(int handle, uint32_t value) {
  if (value != 0) SendControl(handle, cs::kControlClose, 0);
  return kCsClosedByPeer;
}

}  // namespace

int csSendMessage(int handle, const void* data, uint32_t length) {
  return SendFrame(handle, 0, static_cast<const uint8_t*>(data), length);
}

int csReceiveMessage(int handle, void* buffer, uint32_t capacity, uint32_t* length,
                     uint32_t* flags) {
  if (!Connected(ConnectionEntry(handle))) return kCsReceiveNotConnected;
  StartReplyClock(handle);
  for (;;) {
    Control control;
    int rc = ReceiveOne(handle, static_cast<uint8_t*>(buffer), capacity, length, flags, &control);
    if (rc != kCsOk || !control.present) return rc;
    switch (control.type) {
      case cs::kControlStatus:
        if (control.value == 0) continue;
        return static_cast<int>(control.value);
      case cs::kControlClose:
        return OnClose(handle, control.value);
      default:
        return kCsBadFrame;  // the protocol version belongs to the opening alone
    }
  }
}

int csReceiveReply(int handle, uint8_t** buffer, uint32_t* length) {
  *buffer = nullptr;
  *length = 0;
  uint8_t* reply = static_cast<uint8_t*>(std::malloc(kReplyFirstTry));
  if (reply == nullptr) return kCsNoMemory;
  uint32_t size = 0;
  uint32_t flags = 0;
  int rc = csReceiveMessage(handle, reply, kReplyFirstTry, &size, &flags);
  if (rc == kCsBufferTooSmall) {
    std::free(reply);
    // The size is a decoded length, bounded by kMaxPayloadLength.
    reply = static_cast<uint8_t*>(std::malloc(size));
    rc = reply == nullptr ? kCsNoMemory : csReceiveMessage(handle, reply, size, &size, &flags);
  }
  if (rc != kCsOk) {
    csSetLastError(rc);
    std::free(reply);
    return kCsNoEntry;
  }
  *buffer = reply;
  *length = size;
  return kCsOk;
}

void csFreeReply(uint8_t* buffer) { std::free(buffer); }

int csGetLastError() { return lastTransportError; }
void csSetLastError(int code) { lastTransportError = code; }

void csEnableCompression() { compressionOn = true; }
void csDisableCompression() { compressionOn = false; }

int OpenConnection(int handle) {
  CSConnection* c = ConnectionEntry(handle);
  StartReplyClock(handle);
  int rc = SendControl(handle, cs::kControlProtocolVersion, cs::kFramingVersion);
  if (rc != kCsOk) return rc;
  uint8_t room[4];
  uint32_t length = 0;
  uint32_t flags = 0;
  Control control;
  rc = ReceiveOne(handle, room, sizeof room, &length, &flags, &control);
  if (rc == kCsBadFrame || rc == kCsBufferTooSmall) return kCsNoEntry;
  if (rc != kCsOk) return rc;
  if (!control.present) return kCsNoEntry;
  switch (control.type) {
    case cs::kControlStatus:
      return static_cast<int>(control.value);
    case cs::kControlClose:
      return OnClose(handle, control.value);
    case cs::kControlProtocolVersion:
      if (control.value >= cs::kMinPeerVersion &&
          control.value / 100 <= cs::kMaxPeerVersionHundreds) {
        c->peerVersion = static_cast<int32_t>(control.value);
        return kCsOk;
      }
      return kCsNoEntry;
    default:
      return kCsNoEntry;
  }
}

void CloseConnection(int handle) { SendControl(handle, cs::kControlClose, 0); }

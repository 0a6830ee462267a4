/*
 * Takes frames one at a time out of a connection's receive buffer, where the unread bytes lie
 * between receiveStart and receiveEnd. ReceiveFrame completes the header, then the payload, and
 * reports the frame as an offset and size into that buffer rather than as a copy. Reading a header
 * may bring in bytes of later frames, which stay buffered for the next call. UnreceiveFrame
 * restores the positions saved in the frame, so it has to run before another receive moves or
 * replaces those bytes.
 */
#include <cstring>
#include <new>

#include "core/base/debug_log.h"
#include "net/connection_table.h"
#include "net/cs_codes.h"
#include "net/frame_codec.h"
#include "net/protocol_constants.h"

namespace {

void Discard(CSConnection& c) {
  c.receiveStart = 0;
  c.receiveEnd = 0;
}

void MoveToFront(CSConnection& c) {
  uint32_t buffered = c.receiveEnd - c.receiveStart;
  if (c.receiveStart != 0)
    std::memmove(c.receiveBuffer, c.receiveBuffer + c.receiveStart, buffered);
  c.receiveStart = 0;
  c.receiveEnd = buffered;
}

// Fewer than 12 bytes buffered: read the rest of the header and whatever else
// has arrived, up to the free tail.
int ReceiveHeader(int handle, CSConnection& c) {
  uint32_t buffered = c.receiveEnd - c.receiveStart;
  if (buffered >= cs::kFrameHeaderSize) return kCsOk;
  uint32_t missing = cs::kFrameHeaderSize - buffered;
  if (missing > c.receiveCapacity - c.receiveEnd) MoveToFront(c);
  uint32_t got = 0;
  int rc = ReceiveAtLeast(handle, c.receiveBuffer + c.receiveEnd, missing,
                          c.receiveCapacity - c.receiveEnd, &got);
  // Counted before rc is looked at: bytes that came in ahead of a failure stay buffered.
  c.receiveEnd += got;
  return rc;
}

// The frame ends beyond the buffered bytes: make room for exactly the rest of it
// and read that much.
int ReceivePayload(int handle, CSConnection& c, uint32_t frameSize) {
  uint32_t buffered = c.receiveEnd - c.receiveStart;
  if (frameSize > c.receiveCapacity - c.receiveStart) {
    uint8_t* bigger = new (std::nothrow) uint8_t[frameSize];
    if (bigger == nullptr) {
      DebugLog("Connection %d: no memory for a frame of %u bytes, buffer discarded", handle,
               frameSize);
      Discard(c);
      return kCsBadFrame;
    }
    // ReceiveFrame calls this only when frameSize exceeds the buffered count, so the copy fits and
    // `missing` below cannot wrap.
    std::memcpy(bigger, c.receiveBuffer + c.receiveStart, buffered);
    delete[] c.receiveBuffer;
    c.receiveBuffer = bigger;
    c.receiveCapacity = frameSize;
    c.receiveStart = 0;
    c.receiveEnd = buffered;
  } else {
    MoveToFront(c);
  }
  uint32_t got = 0;
  uint32_t missing = frameSize - buffered;
  int rc = ReceiveAtLeast(handle, c.receiveBuffer + c.receiveEnd, missing, missing, &got);
  c.receiveEnd += got;
  return rc;
}

}  // namespace

int ReceiveFrame(int handle, CSBufferedFrame* frame) {
  CSConnection& c = *ConnectionEntry(handle);
  int rc = ReceiveHeader(handle, c);
  if (rc != kCsOk) return rc;

  CSFrameHeader header;
  if (cs::ParseFrameHeader(c.receiveBuffer + c.receiveStart, &header) != kCsOk) {
    DebugLog("Connection %d: bad frame (marker %08X, length %u), %u buffered bytes discarded",
             handle, header.magic, header.length, c.receiveEnd - c.receiveStart);
    // Without a valid length there is no telling where the next frame starts, so everything
    // buffered goes.
    Discard(c);
    return kCsBadFrame;
  }
  c.keyedCipher = header.magic == cs::kMagicKeyed ? 1 : 0;

  // ParseFrameHeader bounds the length, so this cannot wrap.
  uint32_t frameSize = cs::kFrameHeaderSize + header.length;
  if (frameSize > c.receiveEnd - c.receiveStart) {
    rc = ReceivePayload(handle, c, frameSize);
    if (rc != kCsOk) return rc;
  }

  frame->offset = c.receiveStart;
  frame->size = frameSize;
  frame->startBefore = c.receiveStart;
  frame->endBefore = c.receiveEnd;
  // Only the positions change here, so frame->offset still points at the frame's bytes. With 50
  // bytes buffered from 0 and a frame of 32, receiveStart becomes 32 and 18 bytes remain.
  if (c.receiveEnd - c.receiveStart > frameSize) {
    c.receiveStart += frameSize;
  } else {
    Discard(c);
  }
  return kCsOk;
}

void UnreceiveFrame(int handle, const CSBufferedFrame& frame) {
  CSConnection& c = *ConnectionEntry(handle);
  c.receiveStart = frame.startBefore;
  c.receiveEnd = frame.endBefore;
}

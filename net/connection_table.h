#pragma once
#include <cstdint>

#include "net/connection_key.h"
#include "os/socket.h"

// Internals of the connection layer shared by its files (and its tests).

inline constexpr int kCsConnectionCount = 32;
inline constexpr uint32_t kCsInitialReceiveCapacity = 4096;
inline constexpr uint32_t kCsMaxSendPiece = 4096;
inline constexpr int kCsMaxFailedCalls = 10;

enum CSConnectionState : int32_t { kCsFree = 0, kCsAllocated = 1, kCsConnected = 2 };

// One entry of the process-wide table. Everything but `state` belongs to the
// thread that holds the handle.
struct CSConnection {
  os::SocketHandle socket = os::kInvalidSocket;
  int32_t state = kCsFree;
  int32_t peerVersion = 0;  // framing version from the connection opening, 0 if none
  int32_t keyedCipher = 1;  // the last accepted frame carried the keyed marker
  uint8_t* receiveBuffer = nullptr;
  uint32_t receiveCapacity = 0;
  uint32_t receiveStart = 0;  // first unconsumed byte
  uint32_t receiveEnd = 0;    // one past the last received byte
  uint32_t rateWaitedMs = 0;  // the reply being received: time waited in its rate window
  uint64_t rateBytes = 0;     // ... and bytes that arrived in it
  CSConnectionKey connectionKeyA;
  CSConnectionKey connectionKeyB;  // both made once at program start, kept for the run
};

// nullptr for a handle outside 0..31.
CSConnection* ConnectionEntry(int handle);

// Round-robin search for a free entry: the handle (state 1, a fresh 4096-byte
// receive buffer), -2 when all are taken, -1 when the buffer cannot be had.
int AllocateConnection();
// Frees the buffer and resets the entry (the keys stay); the socket is not closed.
void ReleaseConnection(int handle);

// Waits for the entry's non-blocking connect: 0 connected, -4 time-out, -1
// when the connect failed (the driver error is the connect's own, 10061 for a
// refused one) or the wait did.
int WaitConnected(int handle, uint32_t milliseconds);
// Reads until `minimum` bytes are in `buffer`, asking each recv for all of
// `room` that is still free. `received` is the running total (also on failure).
// 0, -41 (peer closed), -1 (tenth failed call, or no byte within the idle limit).
int ReceiveAtLeast(int handle, uint8_t* buffer, uint32_t minimum, uint32_t room,
                   uint32_t* received);
// A reply begins: its rate window starts (csSetMinimumRate).
void StartReplyClock(int handle);
// Writes every byte in sends of at most 4096. 0 or -1 (tenth failed call, or
// no room for a byte within the idle limit).
int SendAll(int handle, const uint8_t* bytes, uint32_t count);
// The socket takes a short frame now, without waiting. A window of requests
// sends further ones only then: a peer that answers while it reads, and a
// window whose replies fill the way back, must never leave both sides
// waiting to send.
bool CanSendNow(int handle);

// A frame read into the entry's receive buffer and consumed from it.
struct CSBufferedFrame {
  uint32_t offset = 0;  // of the header in receiveBuffer
  uint32_t size = 0;    // 12 + payload length
  uint32_t startBefore = 0;
  uint32_t endBefore = 0;
};
// Makes one whole frame buffered (header first, taking whatever else arrives;
// then exactly the rest of the frame, in a buffer of the frame's size when it
// does not fit) and consumes it. Sets keyedCipher from its magic. A bad magic
// or an oversized or unallocatable length empties the buffer and gives -42.
int ReceiveFrame(int handle, CSBufferedFrame* frame);
// Puts a consumed frame back, so that the next ReceiveFrame returns it again.
void UnreceiveFrame(int handle, const CSBufferedFrame& frame);

namespace cs {
class DecodedFrame;
}
// The next data message of a connected entry, after any control messages
// before it, received whole (sized from its header) and decoded once. Its
// payload is a view into the receive buffer (or the frame's own buffer when a
// codec step applied) that lasts until the next receive on the handle;
// `buffered` can put it back. Results as csReceiveMessage, but for -45.
int ReceiveDataMessage(int handle, CSBufferedFrame* buffered, cs::DecodedFrame* frame);

// Connection opening and close of the framing layer. The opening sends the
// `count` data messages of `ahead` in the same write as its own message and
// takes only its own answer: their replies follow it on the stream.
struct CSMessage;
int OpenConnection(int handle, const CSMessage* ahead, int count);
void CloseConnection(int handle);

#include <atomic>
#include <climits>

#include "core/base/debug_log.h"
#include "net/connection_table.h"
#include "net/cs.h"
#include "net/cs_codes.h"
#include "os/thread.h"

namespace {

std::atomic<uint32_t> idleTimeoutMs{kCsDefaultIdleTimeoutMs};

int Clamp(uint32_t n) { return n > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(n); }

// Socket waits go in slices, each a safe point of the calling thread: a
// thread asked to pause (os::Thread) rests there, holding no lock, and one asked
// to stop leaves the wait within a slice. Closing or shutting down the socket
// from another thread is no way out: under Wine it does not wake a blocked recv.
constexpr uint32_t kWaitSliceMs = 50;

// 1 ready, 0 `limit` passed (kCsNoIdleLimit: never), -1 the wait failed, -2
// the thread was asked to stop (driver error WSAEINTR). Time spent paused does
// not count.
int SlicedWait(os::SocketHandle s, uint32_t limit, int (*wait)(os::SocketHandle, uint32_t)) {
  uint32_t waited = 0;
  for (;;) {
    if (!os::Thread::safePoint()) {
      os::setSocketLastError(os::kSockInterrupted);
      return -2;
    }
    uint32_t slice = kWaitSliceMs;
    if (limit != kCsNoIdleLimit && limit - waited < slice) slice = limit - waited;
    int ready = wait(s, slice);
    if (ready != 0) return ready;
    if (limit != kCsNoIdleLimit) {
      waited += slice;
      if (waited >= limit) return 0;
    }
  }
}

// Waits until the socket can move a byte, within the idle limit: 1 ready, 0 the
// limit passed (driver error WSAETIMEDOUT, with a log line), -1 the wait
// failed, -2 the thread was asked to stop.
int WaitForByte(int handle, bool sending) {
  uint32_t limit = idleTimeoutMs.load();
  os::SocketHandle s = ConnectionEntry(handle)->socket;
  int ready = SlicedWait(s, limit, sending ? &os::socketWaitWritable : &os::socketWaitReadable);
  if (ready == 0) {
    DebugLog("Connection %d: no byte %s for %u ms, given up", handle,
             sending ? "could be sent" : "arrived", limit);
    os::setSocketLastError(os::kSockTimedOut);
  }
  return ready;
}

}  // namespace

void csSetIdleTimeout(uint32_t milliseconds) { idleTimeoutMs = milliseconds; }
uint32_t csGetIdleTimeout() { return idleTimeoutMs.load(); }

int WaitConnected(int handle, uint32_t milliseconds) {
  switch (SlicedWait(ConnectionEntry(handle)->socket, milliseconds, &os::socketWaitConnected)) {
    case 1:
      return 0;
    case 0:
      return -4;
    default:
      return kCsSocketFailed;
  }
}

int ReceiveAtLeast(int handle, uint8_t* buffer, uint32_t minimum, uint32_t room,
                   uint32_t* received) {
  *received = 0;
  if (minimum == 0) return kCsOk;
  os::SocketHandle s = ConnectionEntry(handle)->socket;
  int failures = 0;
  uint32_t total = 0;
  while (total < minimum) {
    int ready = WaitForByte(handle, false);
    if (ready == 0 || ready == -2) return kCsSocketFailed;
    int n = ready < 0 ? -1 : os::socketRecv(s, buffer + total, Clamp(room - total));
    if (n == 0) return kCsPeerClosed;
    if (n < 0) {
      if (++failures >= kCsMaxFailedCalls) return kCsSocketFailed;
      continue;
    }
    total += static_cast<uint32_t>(n);
    *received = total;
  }
  return kCsOk;
}

int SendAll(int handle, const uint8_t* bytes, uint32_t count) {
  os::SocketHandle s = ConnectionEntry(handle)->socket;
  int failures = 0;
  uint32_t sent = 0;
  while (sent < count) {
    uint32_t piece = count - sent < kCsMaxSendPiece ? count - sent : kCsMaxSendPiece;
    int ready = WaitForByte(handle, true);
    if (ready == 0 || ready == -2) return kCsSocketFailed;
    int n = ready < 0 ? -1 : os::socketSend(s, bytes + sent, static_cast<int>(piece));
    if (n < 0) {
      if (++failures >= kCsMaxFailedCalls) return kCsSocketFailed;
      continue;
    }
    sent += static_cast<uint32_t>(n);
  }
  return kCsOk;
}

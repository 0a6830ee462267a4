#include <atomic>
#include <climits>

#include "core/debug_log.h"
#include "net/connection_table.h"
#include "net/cs.h"
#include "net/cs_codes.h"

namespace {

std::atomic<uint32_t> idleTimeoutMs{kCsDefaultIdleTimeoutMs};

int Clamp(uint32_t n) { return n > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(n); }

// Waits until the socket can move a byte, within the idle limit: 1 ready, 0 the
// limit passed (driver error WSAETIMEDOUT, with a log line), -1 the wait failed.
int WaitForByte(int handle, bool sending) {
  uint32_t limit = idleTimeoutMs.load();
  if (limit == kCsNoIdleLimit) return 1;
  os::SocketHandle s = ConnectionEntry(handle)->socket;
  int ready = sending ? os::socketWaitWritable(s, limit) : os::socketWaitReadable(s, limit);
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
  switch (os::socketWaitConnected(ConnectionEntry(handle)->socket, milliseconds)) {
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
    if (ready == 0) return kCsSocketFailed;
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
    if (ready == 0) return kCsSocketFailed;
    int n = ready < 0 ? -1 : os::socketSend(s, bytes + sent, static_cast<int>(piece));
    if (n < 0) {
      if (++failures >= kCsMaxFailedCalls) return kCsSocketFailed;
      continue;
    }
    sent += static_cast<uint32_t>(n);
  }
  return kCsOk;
}

#include <atomic>
#include <climits>

#include "core/base/debug_log.h"
#include "net/connection_table.h"
#include "net/cs.h"
#include "net/cs_codes.h"
#include "os/thread.h"
#include "os/time.h"

namespace {

std::atomic<uint32_t> idleTimeoutMs{kCsDefaultIdleTimeoutMs};
std::atomic<uint32_t> minimumRate{kCsDefaultMinimumRate};
std::atomic<uint32_t> rateWindowMs{kCsDefaultRateWindowMs};

int Clamp(uint32_t n) { return n > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(n); }

// Socket waits go in slices, each a safe point of the calling thread: a
// thread asked to pause (os::Thread) rests there, holding no lock, and one asked
// to stop leaves the wait within a slice. Closing or shutting down the socket
// from another thread is no way out: under Wine it does not wake a blocked recv.
constexpr uint32_t kWaitSliceMs = 50;

// 1 ready, 0 `limit` passed (kCsNoIdleLimit: never), -1 the wait failed, -2
// the thread was asked to stop (driver error WSAEINTR). Time spent paused does
// not count; `spent` (optional) receives the time spent waiting. A slice
// counts as long as it took on the clock (a busy machine wakes the thread
// late), and never less than asked (the clock may be coarser than a slice).
int SlicedWait(os::SocketHandle s, uint32_t limit, int (*wait)(os::SocketHandle, uint32_t),
               uint32_t* spent = nullptr) {
  uint32_t waited = 0;
  if (spent) *spent = 0;
  for (;;) {
    if (!os::Thread::safePoint()) {
      os::setSocketLastError(os::kSockInterrupted);
      return -2;
    }
    uint32_t slice = kWaitSliceMs;
    if (limit != kCsNoIdleLimit && limit - waited < slice) slice = limit - waited;
    uint32_t begin = os::tickCount();
    int ready = wait(s, slice);
    uint32_t took = os::tickCount() - begin;
    if (spent) *spent += took;
    if (ready != 0) return ready;
    if (limit != kCsNoIdleLimit) {
      waited += took > slice ? took : slice;
      if (waited >= limit) return 0;
    }
  }
}

// Waits until the socket can move a byte, within what is left of the idle
// limit after `silent` ms without a byte and, for a reply, within its rate
// window: 1 ready, 0 the idle limit passed (driver error WSAETIMEDOUT, with a
// log line), -1 the wait failed, -2 the thread was asked to stop, 2 the rate
// window ended first. `spent` receives the time waited.
int WaitForByte(int handle, bool sending, uint32_t silent = 0, uint32_t* spent = nullptr) {
  uint32_t idle = idleTimeoutMs.load();
  uint32_t limit = idle == kCsNoIdleLimit ? idle : (silent < idle ? idle - silent : 0);
  CSConnection* c = ConnectionEntry(handle);
  uint32_t window = rateWindowMs.load();
  bool metered = !sending && minimumRate.load() > 0 && window != kCsNoIdleLimit;
  uint32_t windowLeft = metered && c->rateWaitedMs < window ? window - c->rateWaitedMs : 0;
  bool windowFirst = metered && (limit == kCsNoIdleLimit || windowLeft < limit);
  uint32_t waited = 0;
  int ready = SlicedWait(c->socket, windowFirst ? windowLeft : limit,
                         sending ? &os::socketWaitWritable : &os::socketWaitReadable, &waited);
  if (metered) c->rateWaitedMs += waited;
  if (spent) *spent = waited;
  if (ready == 0 && windowFirst) return 2;
  if (ready == 0) {
    DebugLog("Connection %d: no byte %s for %u ms, given up", handle,
             sending ? "could be sent" : "arrived", idle);
    os::setSocketLastError(os::kSockTimedOut);
  }
  return ready;
}

// A reply's rate window: once `window` ms of waiting for it have passed, at
// least `minimum` bytes per second of them must have arrived, or the reply
// fails as if it had gone silent. True while the reply may go on.
bool WithinRate(int handle) {
  CSConnection* c = ConnectionEntry(handle);
  uint32_t window = rateWindowMs.load();
  uint32_t rate = minimumRate.load();
  if (rate == 0 || window == kCsNoIdleLimit || c->rateWaitedMs < window) return true;
  uint64_t due = static_cast<uint64_t>(rate) * c->rateWaitedMs / 1000;
  if (c->rateBytes >= due) {
    c->rateWaitedMs = 0;  // the next window
    c->rateBytes = 0;
    return true;
  }
  DebugLog("Connection %d: %llu bytes in %u ms, below %u bytes a second, given up", handle,
           static_cast<unsigned long long>(c->rateBytes), c->rateWaitedMs, rate);
  os::setSocketLastError(os::kSockTimedOut);
  return false;
}

}  // namespace

void csSetIdleTimeout(uint32_t milliseconds) { idleTimeoutMs = milliseconds; }
uint32_t csGetIdleTimeout() { return idleTimeoutMs.load(); }

void csSetMinimumRate(uint32_t bytesPerSecond, uint32_t windowMs) {
  minimumRate = bytesPerSecond;
  rateWindowMs = windowMs;
}

void StartReplyClock(int handle) {
  CSConnection* c = ConnectionEntry(handle);
  c->rateWaitedMs = 0;
  c->rateBytes = 0;
}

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
  CSConnection* c = ConnectionEntry(handle);
  uint32_t silent = 0;  // without a byte, across rate windows
  while (total < minimum) {
    uint32_t spent = 0;
    int ready = WaitForByte(handle, false, silent, &spent);
    if (!WithinRate(handle)) return kCsSocketFailed;
    if (ready == 2) {  // a new rate window; the idle limit runs on
      silent += spent;
      continue;
    }
    silent = 0;
    if (ready == 0 || ready == -2) return kCsSocketFailed;
    int n = ready < 0 ? -1 : os::socketRecv(s, buffer + total, Clamp(room - total));
    if (n == 0) return kCsPeerClosed;
    if (n < 0) {
      if (++failures >= kCsMaxFailedCalls) return kCsSocketFailed;
      continue;
    }
    total += static_cast<uint32_t>(n);
    c->rateBytes += static_cast<uint32_t>(n);
    *received = total;
  }
  return kCsOk;
}

bool CanSendNow(int handle) {
  CSConnection* c = ConnectionEntry(handle);
  return c != nullptr && os::socketWaitWritable(c->socket, 0) == 1;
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

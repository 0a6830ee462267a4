#include <climits>

#include "net/connection_table.h"
#include "net/cs_codes.h"

namespace {
int Clamp(uint32_t n) { return n > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(n); }
}  // namespace

int WaitWritable(int handle, uint32_t milliseconds) {
  switch (os::socketWaitWritable(ConnectionEntry(handle)->socket, milliseconds)) {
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
    int n = os::socketRecv(s, buffer + total, Clamp(room - total));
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
    int n = os::socketSend(s, bytes + sent, static_cast<int>(piece));
    if (n < 0) {
      if (++failures >= kCsMaxFailedCalls) return kCsSocketFailed;
      continue;
    }
    sent += static_cast<uint32_t>(n);
  }
  return kCsOk;
}

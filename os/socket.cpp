/*
 * Repeats socketSend or socketRecv until exactly `count` bytes have passed, since one call may
 * move fewer. After false, part of the data may already have moved.
 */
#include "os/socket.h"

namespace os {

bool socketSendAll(SocketHandle s, const void* data, size_t count) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (size_t sent = 0; sent < count;) {
    int n = socketSend(s, bytes + sent, static_cast<int>(count - sent));
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

bool socketRecvAll(SocketHandle s, void* buffer, size_t count) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  for (size_t got = 0; got < count;) {
    int n = socketRecv(s, bytes + got, static_cast<int>(count - got));
    // 0 means the peer closed before everything arrived. A non-blocking socket with nothing to
    // read fails here too.
    if (n <= 0) return false;
    got += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace os

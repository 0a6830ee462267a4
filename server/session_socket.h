#pragma once
#include <cstdint>
#include <string>

#include "os/socket.h"

// The calls a session makes on its accepted socket beyond os/socket.h: the
// non-blocking mode the session loop works in, reads and sends that take what
// the socket can do now, sending straight from a file, and the peer's address
// for the log.
namespace mvserver {

// Non-blocking, without Nagle's delay (replies are small or whole blocks).
bool ConfigureSessionSocket(os::SocketHandle s);
// What one call moved: bytes (> 0), 0 when the socket cannot take or give
// anything now, -1 when the peer closed (reads) or the socket failed.
int64_t ReceiveSome(os::SocketHandle s, uint8_t* buffer, size_t n);
// `more`: further bytes of the same frame follow at once.
int64_t SendSome(os::SocketHandle s, const uint8_t* data, size_t n, bool more);
int64_t SendFileSome(os::SocketHandle s, int fileDescriptor, uint64_t offset, size_t n);
// "a.b.c.d:port" of the peer, or "?" when unknown.
std::string PeerAddress(os::SocketHandle s);

}  // namespace mvserver

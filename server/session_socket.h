#pragma once
#include <chrono>
#include <cstdint>
#include <string>

#include "os/socket.h"

// The calls a session makes on its accepted socket beyond os/socket.h: waits
// with a time-out that work for any descriptor number, whole sends, socket
// options and the peer's address for the log.
namespace mvserver {

// 1 readable (or closed), 0 time-out, -1 failure.
int WaitReadable(os::SocketHandle s, uint32_t milliseconds);
// Reads exactly n bytes, all of them by the deadline. 1 done, 0 the peer
// closed or the deadline passed (`timedOut` tells which), -1 failure.
int ReadExactBy(os::SocketHandle s, uint8_t* buffer, uint32_t n,
                std::chrono::steady_clock::time_point deadline, bool* timedOut);
// Sends everything, in pieces of `segment` bytes when it is not 0 (each its
// own send, for clients that must reassemble frames).
bool SendAll(os::SocketHandle s, const uint8_t* data, size_t n, size_t segment);
// Sends block for at most `milliseconds` each: a client that stops reading
// cannot hold its session for ever. Turns off Nagle's delay for small replies.
void ConfigureSessionSocket(os::SocketHandle s, uint32_t milliseconds);
// "a.b.c.d:port" of the peer, or "?" when unknown.
std::string PeerAddress(os::SocketHandle s);

}  // namespace mvserver

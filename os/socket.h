#pragma once
#include <cstddef>
#include <cstdint>

// TCP over IPv4, in the shape of Winsock 1.1: Windows uses wsock32, POSIX the
// BSD socket calls. Failed calls leave an error code for socketLastError() of the
// calling thread, always in Winsock's numbering (on POSIX errno is mapped in one
// place, os/posix/socket_posix.cpp).

namespace os {

using SocketHandle = intptr_t;
inline constexpr SocketHandle kInvalidSocket = -1;

// Winsock's numbers for the errors that decisions and messages depend on.
enum SocketError : int {
  kSockInterrupted = 10004,
  kSockBadHandle = 10009,
  kSockInvalidArgument = 10022,  // WSAEINVAL
  kSockTooManyOpen = 10024,
  kSockWouldBlock = 10035,  // WSAEWOULDBLOCK; POSIX: EINPROGRESS, EAGAIN
  kSockAddressInUse = 10048,
  kSockNetworkUnreachable = 10051,
  kSockConnectionAborted = 10053,
  kSockConnectionReset = 10054,
  kSockNoBuffers = 10055,
  kSockNotConnected = 10057,
  kSockShutDown = 10058,  // POSIX: EPIPE
  kSockTimedOut = 10060,
  kSockConnectionRefused = 10061,
  kSockHostUnreachable = 10065,
  kSockNotInitialised = 10093,
};

// Starts the socket library asking for `requestedVersion` (0x0101: major in the
// low byte). 0 and the granted version, or the error code. POSIX grants what
// was asked.
int socketStartup(uint16_t requestedVersion, uint16_t* grantedVersion);
void socketCleanup();

int socketLastError();
void setSocketLastError(int code);

// How long resolveHost waits for a host name's lookup unless told otherwise.
inline constexpr uint32_t kHostLookupTimeoutMs = 30000;

// Resolves a dotted IPv4 address, or else a host name (first address). The
// address is in network byte order. A name is looked up on a thread of its
// own, so that the caller's wait stays a safe point (os::Thread): a stop
// request, or timeoutMs, ends the wait at once and leaves the lookup to end by
// itself. False when neither works (the error code is then
// kSockInvalidArgument), or kSockTimedOut when the wait was given up.
bool resolveHost(const char* host, uint32_t* address, uint32_t timeoutMs = kHostLookupTimeoutMs);

// A host name lookup: the first IPv4 address, network order; false when none.
using HostLookup = bool (*)(const char* host, uint32_t* address);
// The system's resolver, blocking (getaddrinfo; Windows: gethostbyname).
bool systemHostLookup(const char* host, uint32_t* address);
// The lookup resolveHost uses; null restores the system's. Tests give one
// that stalls, and never ask the system about a name.
void setHostLookup(HostLookup lookup);
// Network-order address of a dotted IPv4 text; false when it is not one.
bool parseDottedAddress(const char* text, uint32_t* address);

SocketHandle socketCreateTcp();
bool socketBind(SocketHandle s, uint32_t address, uint16_t port);  // port 0: any
bool socketSetNonBlocking(SocketHandle s, bool nonBlocking);
// Starts or makes a connection. A non-blocking socket fails with kSockWouldBlock
// while the connection is being made.
bool socketConnect(SocketHandle s, uint32_t address, uint16_t port);
// Waits for a connect started on a non-blocking socket: 1 connected, 0
// time-out, -1 when the connect failed (the error code is the connect's own,
// such as kSockConnectionRefused) or the wait itself did.
int socketWaitConnected(SocketHandle s, uint32_t milliseconds);
// One select on this socket alone: 1 ready, 0 time-out, -1 failure.
int socketWaitWritable(SocketHandle s, uint32_t milliseconds);
int socketWaitReadable(SocketHandle s, uint32_t milliseconds);
// Bytes taken (> 0) or -1. Never raises a signal on a broken connection.
int socketSend(SocketHandle s, const void* data, int count);
// Bytes read (> 0), 0 when the peer closed, -1 on failure.
int socketRecv(SocketHandle s, void* buffer, int count);
// Blocking: the whole buffer sent, or exactly `count` bytes read; false when
// the connection fails or closes first.
bool socketSendAll(SocketHandle s, const void* data, size_t count);
bool socketRecvAll(SocketHandle s, void* buffer, size_t count);
// Ends both directions; a thread blocked in send or recv on it returns.
void socketShutdown(SocketHandle s);
void socketClose(SocketHandle s);

// A listening socket on `address`:`port` (port 0 picks a free one).
SocketHandle socketListen(uint32_t address, uint16_t port, int backlog);
uint16_t socketLocalPort(SocketHandle s);  // 0 on failure
SocketHandle socketAccept(SocketHandle listener);

// Sockets created by this layer and not yet closed, process-wide: lets a caller
// prove that a failed operation left nothing open.
int openSocketCount();

uint32_t loopbackAddress();  // 127.0.0.1 in network byte order on any host
uint32_t anyAddress();

}  // namespace os

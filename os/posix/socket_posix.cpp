/*
 * TCP over IPv4 with errors reported as Winsock numbers. When a system call on a socket fails,
 * errno is translated into a per-thread slot that socketLastError reads. A connect with a time
 * limit runs in steps: make the socket non-blocking, call socketConnect, and if that fails with
 * kSockWouldBlock, let socketWaitConnected learn the outcome. Sockets made here or accepted are
 * counted until socketClose.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

#include "os/socket.h"
#include "os/socket_address.h"

namespace os {
namespace {

// One slot per thread, so a failure elsewhere cannot replace the code a caller is about to read.
// Success does not clear it: it has a meaning only after a failed call.
thread_local int tlsSocketError = 0;
std::atomic<int> openSockets{0};

// The one place where errno becomes a Winsock number.
int winsockFromErrno(int e) {
  switch (e) {
    case 0:
      return 0;
    case EINTR:
      return kSockInterrupted;
    case EBADF:
      return kSockBadHandle;
    case EINVAL:
      return kSockInvalidArgument;
    case EMFILE:
    case ENFILE:
      return kSockTooManyOpen;
    // A non-blocking connect under way reports EINPROGRESS, where Winsock says "would block";
    // callers need to test for one code only.
    case EINPROGRESS:
    case EALREADY:
    case EAGAIN:
      return kSockWouldBlock;
#if EWOULDBLOCK != EAGAIN
    // Compiled only where the two constants differ, since two equal case labels are an error.
    case EWOULDBLOCK:
      return kSockWouldBlock;
#endif
    case EADDRINUSE:
      return kSockAddressInUse;
    case ENETUNREACH:
      return kSockNetworkUnreachable;
    case ECONNABORTED:
      return kSockConnectionAborted;
    case ECONNRESET:
      return kSockConnectionReset;
    case ENOBUFS:
    case ENOMEM:
      return kSockNoBuffers;
    case ENOTCONN:
      return kSockNotConnected;
    case EPIPE:
      return kSockShutDown;
    case ETIMEDOUT:
      return kSockTimedOut;
    case ECONNREFUSED:
      return kSockConnectionRefused;
    case EHOSTUNREACH:
      return kSockHostUnreachable;
    default:
      // An errno of 13, which has no case on Linux, becomes 1000013, so the original number can be
      // read back.
      return 1000000 + e;  // outside Winsock's range, still distinct
  }
}

// Must come directly after the failed call, before anything else can change errno.
void fail() { tlsSocketError = winsockFromErrno(errno); }

int fd(SocketHandle s) { return static_cast<int>(s); }

// poll, not select: select cannot name a descriptor at or above FD_SETSIZE,
// and a process with many files open hands out such descriptors.
int waitFor(SocketHandle s, uint32_t milliseconds, bool write) {
  // Checked before fd() narrows the handle to int: a cut-off value could name some other
  // descriptor, and poll ignores negative ones, so the wait would merely run out.
  if (s < 0 || s > INT_MAX) {
    tlsSocketError = kSockBadHandle;
    return -1;
  }
  pollfd p;
  p.fd = fd(s);
  p.events = write ? POLLOUT : POLLIN;
  // poll takes an int; a longer wait is made of several.
  uint32_t left = milliseconds;
  for (;;) {
    // 3,000,000,000 ms becomes one poll of 2,147,483,647 and one of 852,516,353. A wait of 0 polls
    // once without sleeping.
    int step = left > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(left);
    p.revents = 0;
    int n = poll(&p, 1, step);
    // A signal ends the wait too: EINTR comes back as -1 with kSockInterrupted, and the caller
    // decides whether to wait again.
    if (n < 0) {
      fail();
      return -1;
    }
    if (n > 0) {
      // The descriptor is not open. poll reports this as an event rather than an error, so errno
      // says nothing and the code is set by hand.
      if (p.revents & POLLNVAL) {
        tlsSocketError = kSockBadHandle;
        return -1;
      }
      // An error or hang-up counts as ready, as select reports it: the next
      // send, recv or connect check then says what happened.
      return 1;
    }
    left -= static_cast<uint32_t>(step);
    if (left == 0) return 0;
  }
}

}  // namespace

int socketStartup(uint16_t requestedVersion, uint16_t* grantedVersion) {
  *grantedVersion = requestedVersion;
  return 0;
}

void socketCleanup() {}

int socketLastError() { return tlsSocketError; }
void setSocketLastError(int code) { tlsSocketError = code; }

bool parseDottedAddress(const char* text, uint32_t* address) {
  // The result is in network byte order, like the addresses from systemHostLookup and
  // loopbackAddress.
  in_addr_t a = inet_addr(text);
  if (a == INADDR_NONE) return false;
  *address = a;
  return true;
}

bool systemHostLookup(const char* host, uint32_t* address) {
  addrinfo hints;
  std::memset(&hints, 0, sizeof hints);
  // Restricts the answer to IPv4, which the cast to sockaddr_in below relies on. Only the first
  // address found is used.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int rc = getaddrinfo(host, nullptr, &hints, &found);
  if (rc != 0 || found == nullptr) return false;
  *address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
  freeaddrinfo(found);
  return true;
}

SocketHandle socketCreateTcp() {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) {
    fail();
    return kInvalidSocket;
  }
  ++openSockets;
  return s;
}

bool socketBind(SocketHandle s, uint32_t address, uint16_t port) {
  sockaddr_in a = makeAddress(address, port);
  if (bind(fd(s), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    fail();
    return false;
  }
  return true;
}

bool socketSetNonBlocking(SocketHandle s, bool nonBlocking) {
  int flags = fcntl(fd(s), F_GETFL);
  if (flags < 0) {
    fail();
    return false;
  }
  // Changes the one flag and writes the others back as they were, since F_SETFL replaces the whole
  // set.
  flags = nonBlocking ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  if (fcntl(fd(s), F_SETFL, flags) != 0) {
    fail();
    return false;
  }
  return true;
}

bool socketConnect(SocketHandle s, uint32_t address, uint16_t port) {
  sockaddr_in a = makeAddress(address, port);
  if (connect(fd(s), reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    fail();
    return false;
  }
  return true;
}

int socketWaitConnected(SocketHandle s, uint32_t milliseconds) {
  int ready = waitFor(s, milliseconds, true);
  // Hands on 0 for a wait that ran out and -1 for one that failed; only a ready socket has a
  // result to ask for.
  if (ready != 1) return ready;
  // A failed connect also wakes the wait; its error is kept on the socket.
  int error = 0;
  socklen_t size = sizeof error;
  // Writable alone does not mean connected. Reading SO_ERROR also clears it on the socket, so the
  // code is kept in the thread's slot.
  if (getsockopt(fd(s), SOL_SOCKET, SO_ERROR, &error, &size) != 0) {
    fail();
    return -1;
  }
  if (error != 0) {
    tlsSocketError = winsockFromErrno(error);
    return -1;
  }
  return 1;
}

int socketWaitWritable(SocketHandle s, uint32_t milliseconds) {
  return waitFor(s, milliseconds, true);
}

int socketWaitReadable(SocketHandle s, uint32_t milliseconds) {
  return waitFor(s, milliseconds, false);
}

int socketSend(SocketHandle s, const void* data, int count) {
  // Without MSG_NOSIGNAL, sending to a closed connection would raise SIGPIPE, which ends the
  // process by default; this way it is an EPIPE error. Fewer bytes than asked may be taken, and
  // the return value says how many.
  ssize_t n = send(fd(s), data, static_cast<size_t>(count), MSG_NOSIGNAL);
  if (n < 0) {
    fail();
    return -1;
  }
  return static_cast<int>(n);
}

int socketRecv(SocketHandle s, void* buffer, int count) {
  // For a non-zero count, 0 means the peer has finished sending; it is not an error and sets no
  // code.
  ssize_t n = recv(fd(s), buffer, static_cast<size_t>(count), 0);
  if (n < 0) {
    fail();
    return -1;
  }
  return static_cast<int>(n);
}

// Ends both directions, but the descriptor stays open and counted until socketClose.
void socketShutdown(SocketHandle s) { shutdown(fd(s), SHUT_RDWR); }

void socketClose(SocketHandle s) {
  if (s == kInvalidSocket) return;
  if (close(fd(s)) == 0) --openSockets;
}

SocketHandle socketListen(uint32_t address, uint16_t port, int backlog) {
  SocketHandle s = socketCreateTcp();
  if (s == kInvalidSocket) return s;
  int one = 1;
  // Has to precede the bind. It lets a restarted listener take its port again while old
  // connections on it are still in TIME_WAIT.
  setsockopt(fd(s), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  bool ok = socketBind(s, address, port);
  if (ok && listen(fd(s), backlog) != 0) {
    fail();
    ok = false;
  }
  if (!ok) {
    int error = tlsSocketError;
    socketClose(s);
    tlsSocketError = error;
    return kInvalidSocket;
  }
  return s;
}

// Tells which port the system chose after a bind to port 0, in host byte order. 0 means failure.
uint16_t socketLocalPort(SocketHandle s) {
  sockaddr_in a;
  socklen_t size = sizeof a;
  if (getsockname(fd(s), reinterpret_cast<sockaddr*>(&a), &size) != 0) {
    fail();
    return 0;
  }
  return ntohs(a.sin_port);
}

SocketHandle socketAccept(SocketHandle listener) {
  // SOCK_CLOEXEC keeps the connection out of programs started later, as socketCreateTcp does for
  // its sockets.
  int s = accept4(fd(listener), nullptr, nullptr, SOCK_CLOEXEC);
  if (s < 0) {
    fail();
    return kInvalidSocket;
  }
  ++openSockets;
  return s;
}

int openSocketCount() { return openSockets.load(); }

uint32_t loopbackAddress() { return htonl(INADDR_LOOPBACK); }
uint32_t anyAddress() { return htonl(INADDR_ANY); }

}  // namespace os

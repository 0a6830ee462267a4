// Winsock 1.1 (wsock32): the version the loader asks for and the calls it has.
#include <winsock.h>

#include <atomic>
#include <cstring>

#include "os/socket.h"
#include "os/socket_address.h"

namespace os {
namespace {

// Sockets from socketCreateTcp and socketAccept that socketClose has not yet closed; atomic
// because threads may open and close at the same time.
std::atomic<int> openSockets{0};

SOCKET sock(SocketHandle s) { return static_cast<SOCKET>(s); }

// Waits for one direction of one socket: 1 when ready, 0 on time-out, -1 on error. The time is
// split for timeval, so 2500 ms becomes 2 s and 500000 us.
int waitFor(SocketHandle s, uint32_t milliseconds, bool write) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(sock(s), &set);
  timeval tv;
  tv.tv_sec = static_cast<long>(milliseconds / 1000);
  tv.tv_usec = static_cast<long>((milliseconds % 1000) * 1000);
  // Winsock ignores the first argument of select, so 0 will do.
  int n = select(0, write ? nullptr : &set, write ? &set : nullptr, nullptr, &tv);
  if (n == SOCKET_ERROR) return -1;
  return n > 0 ? 1 : 0;
}

}  // namespace

// WSAStartup returns its error code directly, since WSAGetLastError cannot be relied on before
// Winsock is up. The granted version is written only on success.
int socketStartup(uint16_t requestedVersion, uint16_t* grantedVersion) {
  WSADATA data;
  int rc = WSAStartup(requestedVersion, &data);
  if (rc != 0) return rc;
  *grantedVersion = data.wVersion;
  return 0;
}

void socketCleanup() { WSACleanup(); }

int socketLastError() { return WSAGetLastError(); }
void setSocketLastError(int code) { WSASetLastError(code); }

// The address is left in network byte order, as inet_addr gives it; on failure the output is
// untouched.
bool parseDottedAddress(const char* text, uint32_t* address) {
  unsigned long a = inet_addr(text);
  if (a == INADDR_NONE) return false;
  *address = static_cast<uint32_t>(a);
  return true;
}

bool systemHostLookup(const char* host, uint32_t* address) {
  hostent* entry = gethostbyname(host);
  // The AF_INET check is what makes copying exactly 4 bytes right, and the null check covers an
  // empty address list. Only the first address is used.
  if (entry == nullptr || entry->h_addrtype != AF_INET || entry->h_addr_list[0] == nullptr) {
    return false;
  }
  std::memcpy(address, entry->h_addr_list[0], 4);
  return true;
}

SocketHandle socketCreateTcp() {
  SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
  if (s == INVALID_SOCKET) return kInvalidSocket;
  ++openSockets;
  return static_cast<SocketHandle>(s);
}

bool socketBind(SocketHandle s, uint32_t address, uint16_t port) {
  sockaddr_in a = makeAddress(address, port);
  return bind(sock(s), reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
}

bool socketSetNonBlocking(SocketHandle s, bool nonBlocking) {
  u_long mode = nonBlocking ? 1 : 0;
  return ioctlsocket(sock(s), FIONBIO, &mode) == 0;
}

// On a non-blocking socket this usually returns false with WSAEWOULDBLOCK while the connect goes
// on; socketWaitConnected then tells how it ended.
bool socketConnect(SocketHandle s, uint32_t address, uint16_t port) {
  sockaddr_in a = makeAddress(address, port);
  return connect(sock(s), reinterpret_cast<const sockaddr*>(&a), sizeof a) == 0;
}

// Winsock reports a connect that failed in the exception set, never in the
// write set; the connect's error is then kept on the socket.
int socketWaitConnected(SocketHandle s, uint32_t milliseconds) {
  fd_set writable, failed;
  FD_ZERO(&writable);
  FD_ZERO(&failed);
  FD_SET(sock(s), &writable);
  FD_SET(sock(s), &failed);
  timeval tv;
  tv.tv_sec = static_cast<long>(milliseconds / 1000);
  tv.tv_usec = static_cast<long>((milliseconds % 1000) * 1000);
  int n = select(0, nullptr, &writable, &failed, &tv);
  if (n == SOCKET_ERROR) return -1;
  if (n == 0) return 0;
  // select found the socket in at least one set, so if it is not in the failed set it is writable,
  // which means connected.
  if (!FD_ISSET(sock(s), &failed)) return 1;
  int error = 0;
  int size = sizeof error;
  // The error kept on the socket is moved to the thread's last error, where socketLastError finds
  // it.
  if (getsockopt(sock(s), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &size) != 0) {
    return -1;
  }
  // The exception set names a failed connect even if no error was kept.
  WSASetLastError(error != 0 ? error : kSockConnectionRefused);
  return -1;
}

int socketWaitWritable(SocketHandle s, uint32_t milliseconds) {
  return waitFor(s, milliseconds, true);
}

int socketWaitReadable(SocketHandle s, uint32_t milliseconds) {
  return waitFor(s, milliseconds, false);
}

int socketSend(SocketHandle s, const void* data, int count) {
  int n = send(sock(s), static_cast<const char*>(data), count, 0);
  return n == SOCKET_ERROR ? -1 : n;
}

// A result of 0 for a non-zero count means the peer has closed its sending side; errors give -1.
int socketRecv(SocketHandle s, void* buffer, int count) {
  int n = recv(sock(s), static_cast<char*>(buffer), count, 0);
  return n == SOCKET_ERROR ? -1 : n;
}

// Ends both directions, but the handle stays open and counted until socketClose.
void socketShutdown(SocketHandle s) { shutdown(sock(s), 2); }

void socketClose(SocketHandle s) {
  if (s == kInvalidSocket) return;
  // The count drops only when the close succeeded, so it keeps matching the handles still open.
  if (closesocket(sock(s)) == 0) --openSockets;
}

SocketHandle socketListen(uint32_t address, uint16_t port, int backlog) {
  SocketHandle s = socketCreateTcp();
  if (s == kInvalidSocket) return s;
  if (!socketBind(s, address, port) || listen(sock(s), backlog) != 0) {
    // Closing the socket may overwrite the last error, so the error of the failed bind or listen
    // is saved and put back for the caller.
    int error = WSAGetLastError();
    socketClose(s);
    WSASetLastError(error);
    return kInvalidSocket;
  }
  return s;
}

// Gives the port in host byte order, or 0 on failure. After a bind to port 0 this is how to learn
// which port the system picked.
uint16_t socketLocalPort(SocketHandle s) {
  sockaddr_in a;
  int size = sizeof a;
  if (getsockname(sock(s), reinterpret_cast<sockaddr*>(&a), &size) != 0) return 0;
  return ntohs(a.sin_port);
}

SocketHandle socketAccept(SocketHandle listener) {
  SOCKET s = accept(sock(listener), nullptr, nullptr);
  if (s == INVALID_SOCKET) return kInvalidSocket;
  // An accepted socket counts like a created one because both end in socketClose.
  ++openSockets;
  return static_cast<SocketHandle>(s);
}

int openSocketCount() { return openSockets.load(); }

// Both addresses are in network byte order, the same form parseDottedAddress yields.
uint32_t loopbackAddress() { return htonl(INADDR_LOOPBACK); }
uint32_t anyAddress() { return htonl(INADDR_ANY); }

}  // namespace os

/*
 * Wraps the Linux socket calls of a session so that reads and sends share one result scheme. Moved
 * folds their outcomes: a full or empty socket buffer and an interrupted call both give 0, to be
 * tried again later, and other failures give -1.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/sendfile.h>
#include <sys/socket.h>

#include <cerrno>

#include "server/session_socket.h"

namespace mvserver {
namespace {
int Fd(os::SocketHandle s) { return static_cast<int>(s); }

// A zero count also gives -1: sendfile returns 0 at the end of the file, where waiting would bring
// nothing more.
int64_t Moved(ssize_t r) {
  if (r > 0) return r;
  if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return 0;
  return -1;
}
}  // namespace

bool ConfigureSessionSocket(os::SocketHandle s) {
  int one = 1;
  setsockopt(Fd(s), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  int flags = fcntl(Fd(s), F_GETFL);
  return flags >= 0 && fcntl(Fd(s), F_SETFL, flags | O_NONBLOCK) == 0;
}

int64_t ReceiveSome(os::SocketHandle s, uint8_t* buffer, size_t n) {
  ssize_t r = recv(Fd(s), buffer, n, 0);
  return r == 0 ? -1 : Moved(r);
}

int64_t SendSome(os::SocketHandle s, const uint8_t* data, size_t n, bool more) {
  return Moved(send(Fd(s), data, n, MSG_NOSIGNAL | (more ? MSG_MORE : 0)));
}

int64_t SendFileSome(os::SocketHandle s, int fileDescriptor, uint64_t offset, size_t n) {
  // sendfile advances this copy, so the caller must add the returned count to its own offset.
  off_t at = static_cast<off_t>(offset);
  return Moved(sendfile(Fd(s), fileDescriptor, &at, n));
}

std::string PeerAddress(os::SocketHandle s) {
  sockaddr_in a{};
  socklen_t size = sizeof a;
  if (getpeername(Fd(s), reinterpret_cast<sockaddr*>(&a), &size) != 0 || a.sin_family != AF_INET)
    return "?";
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(a.sin_port));
}

}  // namespace mvserver

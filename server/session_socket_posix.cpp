#include "server/session_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace mvserver {
namespace {
int Fd(os::SocketHandle s) { return static_cast<int>(s); }
}  // namespace

int WaitReadable(os::SocketHandle s, uint32_t milliseconds) {
  pollfd p{Fd(s), POLLIN, 0};
  for (;;) {
    int r = poll(&p, 1, static_cast<int>(milliseconds));
    if (r >= 0) return r > 0 ? 1 : 0;
    if (errno != EINTR) return -1;
  }
}

int ReadExactBy(os::SocketHandle s, uint8_t* buffer, uint32_t n,
                std::chrono::steady_clock::time_point deadline, bool* timedOut) {
  *timedOut = false;
  uint32_t got = 0;
  while (got < n) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    int ready = left.count() <= 0 ? 0 : WaitReadable(s, static_cast<uint32_t>(left.count()));
    if (ready < 0) return -1;
    if (ready == 0) {
      *timedOut = true;
      return 0;
    }
    int r = os::socketRecv(s, buffer + got, static_cast<int>(n - got));
    if (r == 0) return 0;
    if (r < 0) return -1;
    got += static_cast<uint32_t>(r);
  }
  return 1;
}

bool SendAll(os::SocketHandle s, const uint8_t* data, size_t n, size_t segment) {
  size_t sent = 0;
  while (sent < n) {
    size_t piece = n - sent;
    if (segment != 0 && piece > segment) piece = segment;
    if (piece > 0x40000000) piece = 0x40000000;
    int r = os::socketSend(s, data + sent, static_cast<int>(piece));
    if (r <= 0) return false;
    sent += static_cast<size_t>(r);
  }
  return true;
}

void ConfigureSessionSocket(os::SocketHandle s, uint32_t milliseconds) {
  timeval t{static_cast<time_t>(milliseconds / 1000), static_cast<suseconds_t>((milliseconds % 1000) * 1000)};
  setsockopt(Fd(s), SOL_SOCKET, SO_SNDTIMEO, &t, sizeof t);
  int one = 1;
  setsockopt(Fd(s), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

std::string PeerAddress(os::SocketHandle s) {
  sockaddr_in a{};
  socklen_t size = sizeof a;
  if (getpeername(Fd(s), reinterpret_cast<sockaddr*>(&a), &size) != 0 || a.sin_family != AF_INET) return "?";
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(a.sin_port));
}

}  // namespace mvserver

#pragma once
// The IPv4 address of a socket call, as both socket layers build it (inside
// os/ only: it names the system's own types).
#ifdef _WIN32
#include <winsock.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#endif

#include <cstdint>
#include <cstring>

namespace os {

// address in network order, as the socket layer's callers hold it.
inline sockaddr_in makeAddress(uint32_t address, uint16_t port) {
  sockaddr_in a;
  std::memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = address;
  return a;
}

}  // namespace os

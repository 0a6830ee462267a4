/*
 * Tests the single-socket waits against real POSIX descriptors: numbers too high for an fd_set
 * must work, and bad handles must fail with Winsock's code. The first test connects a loopback
 * pair and duplicates its server end onto a high number. It then waits and reads through the
 * duplicate while the client sends one byte and shuts down.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <unistd.h>

#include "os/socket.h"

namespace {

// A connected loopback pair made through the layer itself.
struct LoopbackPair {
  os::SocketHandle listener = os::kInvalidSocket, client = os::kInvalidSocket,
                   server = os::kInvalidSocket;
  // Each failure returns early and leaves server invalid, so a test needs to check only server.
  // The connect can finish before the accept because the listener's backlog holds it.
  LoopbackPair() {
    listener = os::socketListen(os::loopbackAddress(), 0, 1);
    client = os::socketCreateTcp();
    if (listener == os::kInvalidSocket || client == os::kInvalidSocket) return;
    if (!os::socketConnect(client, os::loopbackAddress(), os::socketLocalPort(listener))) return;
    server = os::socketAccept(listener);
  }
  ~LoopbackPair() {
    for (os::SocketHandle s : {server, client, listener})
      if (s != os::kInvalidSocket) os::socketClose(s);
  }
};

// The server end again under a descriptor number select cannot name.
int HighDescriptor(os::SocketHandle s) {
  const int want = FD_SETSIZE + 16;
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
  // A new descriptor must lie below the soft limit, so the limit has to exceed want: with
  // FD_SETSIZE 1024, want is 1040 and the limit must be at least 1041.
  if (limit.rlim_cur <= static_cast<rlim_t>(want)) {
    if (limit.rlim_max <= static_cast<rlim_t>(want)) return -1;
    limit.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return -1;
  }
  // F_DUPFD takes the lowest free number from want upwards.
  return fcntl(static_cast<int>(s), F_DUPFD, want);
}

TEST(SocketWait, WorksOnDescriptorsAboveTheSelectLimit) {
  LoopbackPair pair;
  ASSERT_NE(pair.server, os::kInvalidSocket);
  int high = HighDescriptor(pair.server);
  if (high < 0) GTEST_SKIP() << "cannot open a descriptor above FD_SETSIZE here";
  ASSERT_GE(high, FD_SETSIZE);

  EXPECT_EQ(os::socketWaitReadable(high, 0), 0) << "nothing sent yet";
  EXPECT_EQ(os::socketWaitWritable(high, 1000), 1);
  char byte = 'x';
  ASSERT_EQ(os::socketSend(pair.client, &byte, 1), 1);
  EXPECT_EQ(os::socketWaitReadable(high, 5000), 1);

  os::socketShutdown(pair.client);
  char got[2] = {};
  // The byte sent before the shutdown is still delivered; only the next read reports the close
  // with 0.
  ASSERT_EQ(os::socketRecv(high, got, 2), 1);
  EXPECT_EQ(os::socketWaitReadable(high, 5000), 1) << "a closed peer counts as readable";
  EXPECT_EQ(os::socketRecv(high, got, 2), 0);
  close(high);
}

TEST(SocketWait, BadHandlesFailWithTheWinsockCode) {
  // Duplicating and closing at once yields a number that was valid a moment ago and now names
  // nothing.
  int closed = fcntl(0, F_DUPFD, 3);
  ASSERT_GE(closed, 0);
  close(closed);
  for (os::SocketHandle s : {os::SocketHandle{-1}, os::SocketHandle{closed}}) {
    os::setSocketLastError(0);
    EXPECT_EQ(os::socketWaitReadable(s, 10), -1) << s;
    EXPECT_EQ(os::socketLastError(), os::kSockBadHandle) << s;
  }
}

}  // namespace

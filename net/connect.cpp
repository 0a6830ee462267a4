#include "net/connection_table.h"
#include "net/cs.h"

namespace {

// The clean-up of a failed connect keeps the driver error of what failed: on
// Windows a successful socket call may reset it.
int CloseAndRelease(int handle, int result) {
  int driverError = os::socketLastError();
  CSConnection* c = ConnectionEntry(handle);
  os::socketClose(c->socket);
  c->socket = os::kInvalidSocket;
  ReleaseConnection(handle);
  os::setSocketLastError(driverError);
  return result;
}

}  // namespace

int csConnect(const char* host, int port, uint32_t timeoutMs) {
  return csConnectAhead(host, port, timeoutMs, nullptr, 0);
}

int csConnectAhead(const char* host, int port, uint32_t timeoutMs, const CSMessage* ahead,
                   int count) {
  int handle = AllocateConnection();
  if (handle < 0) return handle;
  CSConnection* c = ConnectionEntry(handle);

  os::SocketHandle s = os::socketCreateTcp();
  if (s == os::kInvalidSocket) {
    ReleaseConnection(handle);
    return kCsSocketFailed;
  }
  c->socket = s;
  if (!os::socketBind(s, os::anyAddress(), 0)) return CloseAndRelease(handle, kCsSocketFailed);

  uint32_t address = 0;
  // The lookup's wait is a safe point, and the connect's time-out bounds it.
  if (host == nullptr) {
    os::setSocketLastError(os::kSockInvalidArgument);
    return CloseAndRelease(handle, kCsSocketFailed);
  }
  if (!os::resolveHost(host, &address, timeoutMs)) return CloseAndRelease(handle, kCsSocketFailed);
  if (!os::socketSetNonBlocking(s, true)) return CloseAndRelease(handle, kCsSocketFailed);
  if (!os::socketConnect(s, address, static_cast<uint16_t>(port)) &&
      os::socketLastError() != os::kSockWouldBlock) {
    return CloseAndRelease(handle, kCsSocketFailed);
  }
  // A refused connect ends the wait at once with its own error, not at the
  // time-out, and not later as a failed send.
  int rc = WaitConnected(handle, timeoutMs);
  if (rc == -4) return CloseAndRelease(handle, kCsConnectTimeout);
  if (rc != 0) return CloseAndRelease(handle, kCsSocketFailed);

  c->state = kCsConnected;
  if (!os::socketSetNonBlocking(s, false)) {
    csDisconnect(handle);
    return kCsSocketFailed;
  }
  rc = OpenConnection(handle, ahead, count);
  if (rc != kCsOk) {
    int driverError = os::socketLastError();
    csDisconnect(handle);
    os::setSocketLastError(driverError);
    return rc == kCsNoEntry ? kCsOpeningRefused : kCsSocketFailed;
  }
  return handle;
}

int csCheckIdle(int handle) {
  CSConnection* c = ConnectionEntry(handle);
  if (c == nullptr || c->state != kCsConnected) return kCsReceiveNotConnected;
  // Between requests the server has nothing to say: bytes waiting or a
  // readable socket can only be its close message or the end of the stream.
  if (c->receiveEnd != c->receiveStart || os::socketWaitReadable(c->socket, 0) != 0) {
    return kCsClosedByPeer;
  }
  return kCsOk;
}

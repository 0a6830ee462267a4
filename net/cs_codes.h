#pragma once

// Result codes of the network layer: 0 or a non-negative handle for success,
// a negative code otherwise. A non-zero status a server sends is passed on as
// it stands and may be positive.
enum CSResult : int {
  kCsOk = 0,
  kCsSocketFailed =
      -1,           // socket, bind, resolve, mode switch, connect, select, 10th failed send/recv
  kCsNoEntry = -2,  // table full; opening: unacceptable answer; requests: transport failure
  kCsConnectTimeout = -3,
  kCsOpeningRefused = -4,
  kCsVersionMismatch = -5,
  kCsNoMemory = -6,
  kCsNoWinsock = -10,
  kCsSendNotConnected = -30,
  kCsCompressionFailed = -35,
  kCsReceiveNotConnected = -40,
  kCsPeerClosed = -41,      // recv returned 0
  kCsBadFrame = -42,        // bad marker, unexpected message kind, oversized or short frame
  kCsBufferTooSmall = -45,  // the message stays buffered; the needed length is reported
  kCsDecipherFailed = -46,
  kCsClosedByPeer = -48,  // close control message
  kCsDigestFailed = -401,
  kCsDecompressionFailed = -402,
};

// Whether a transport code means the connection itself was lost (reset, closed
// by the peer, no longer connected, or silent past the idle limit), and not a
// reply, a status or a frame that the server sent.
inline bool csConnectionLost(int code) {
  return code == kCsSocketFailed || code == kCsSendNotConnected || code == kCsReceiveNotConnected ||
         code == kCsPeerClosed || code == kCsClosedByPeer;
}

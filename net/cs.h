#pragma once
#include <cstdint>

#include "net/cs_codes.h"

// The client side of the update protocol's transport: a process-wide table of
// 32 connections named by handle (0..31), message frames with their payload
// codec, and the control messages that open and close a connection. Every
// operation returns 0 (or a handle) or a CSResult; see net/cs_codes.h.
//
// Threads: csStartup and csShutdown run while no other thread uses the layer;
// a connection is used by one thread at a time. Sockets block after the TCP
// connect, which has its own time-out; every send and receive after it is
// bounded only by the idle limit (csSetIdleTimeout).

// Starts Winsock 1.1. -10 when only an older version is granted (after
// cleaning up), -1 when the start itself fails.
int csStartup();
// Disconnects every entry unless keepConnections, then frees the table and
// cleans up. Does nothing unless started.
void csShutdown(int keepConnections);
// Resolves `host` (dotted IPv4 or name), connects within timeoutMs, then opens
// the connection. Returns the handle, or -1 (socket failure; an unknown host
// leaves the driver error at WSAEINVAL, a refused connect, reported at once, at
// WSAECONNREFUSED), -2 (table full), -3 (time-out), -4 (opening refused). A
// failure leaves no socket open and the entry free.
int csConnect(const char* host, int port, uint32_t timeoutMs);
// A data message's payload, not kept beyond the call that takes it.
struct CSMessage {
  const void* data;
  uint32_t length;
};
// csConnect, with the `count` messages of `ahead` sent in the same write as the
// connection opening, so that the requests a connection always starts with
// cost no round trip of their own. Results as csConnect, which takes only the
// opening's answer: the replies to `ahead` follow on the stream in order, to
// be received as those requests' replies, and a failed opening leaves them
// unread. Each message is framed as csSendMessage would frame it on the fresh
// connection (the keyed marker; no compression, as the server's version is
// not known yet).
int csConnectAhead(const char* host, int port, uint32_t timeoutMs, const CSMessage* ahead,
                   int count);
// Sends the close control message to a connected entry, closes and frees it.
// Free entries and handles outside 0..31 are left alone.
void csDisconnect(int handle);
// Whether a connection between requests is still one to send a request on:
// 0; -48 when the server has closed it or is closing it (its close message or
// the end of the stream is waiting: a server ends an idle session), -40 when
// it is not connected. Nothing is read or sent.
int csCheckIdle(int handle);
// The last socket error of the calling thread, in Winsock's numbers.
int csGetDriverError();

// One data message. 0, -30 (not connected), -35 (compression failed), -1.
int csSendMessage(int handle, const void* data, uint32_t length);
// The next data message, after any control messages before it; blocks until it
// arrives. On 0 `length` and `flags` describe it. On -45 the message did not fit
// `capacity`: `length` gives the size it needs and it stays buffered. Other
// results: -40, -41, -42, -46, -48, -401, -402, -1, or a server's non-zero status.
int csReceiveMessage(int handle, void* buffer, uint32_t capacity, uint32_t* length,
                     uint32_t* flags);
// One data message in a new buffer that the caller owns (release it with
// csFreeReply). 0; -6 when no buffer could be had; -2 for any other failure,
// whose code csGetLastError() then gives.
int csReceiveReply(int handle, uint8_t** buffer, uint32_t* length);
void csFreeReply(uint8_t* buffer);

// The longest any send or receive on a connection waits for a single byte to
// move (process-wide; 120000 ms at program start, kCsNoIdleLimit for none).
// When it passes, the call fails with -1 and the driver error WSAETIMEDOUT
// (10060), so a request to a server that has gone silent ends with its
// communications failure instead of waiting for ever. Bytes that keep
// arriving, however slowly, keep the wait going. The connection opening of
// csConnect falls under it too; the TCP connect keeps its own time-out.
inline constexpr uint32_t kCsNoIdleLimit = 0xFFFFFFFFu;
inline constexpr uint32_t kCsDefaultIdleTimeoutMs = 120000;
void csSetIdleTimeout(uint32_t milliseconds);
uint32_t csGetIdleTimeout();

// The slowest a reply may come (process-wide): once windowMs of waiting for
// its bytes have passed, at least bytesPerSecond of them a second must have
// arrived in that time, window after window, or the receive fails like an idle
// time-out (-1, driver error WSAETIMEDOUT), so that a server that trickles its
// bytes cannot hold a run for ever. A reply that completes within a window is
// never held to it. 1024 bytes a second over 60000 ms at program start;
// bytesPerSecond 0 turns it off.
inline constexpr uint32_t kCsDefaultMinimumRate = 1024;
inline constexpr uint32_t kCsDefaultRateWindowMs = 60000;
void csSetMinimumRate(uint32_t bytesPerSecond, uint32_t windowMs);

// The transport code of the last failed request on this process.
int csGetLastError();
void csSetLastError(int code);

// Outgoing payloads of 128 bytes or more are gzip-compressed while this is on
// and the server announced framing version 207 or later. Off at start.
void csEnableCompression();
void csDisableCompression();

#pragma once
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

// What the sessions of one server have done, for the status line and the
// metrics page. Every count is a relaxed atomic add: the session loops only
// add, the readers (status line, metrics) see each count on its own.
namespace mvserver {

// The request types counted one by one; every other type counts as unknown.
inline constexpr size_t kCountedRequestTypes = 8;  // seven known and "unknown"
// The request type's slot and name ("handshake", ..., "unknown").
size_t RequestSlot(uint32_t type);
const char* RequestSlotName(size_t slot);

// Why a reply or a session went wrong.
enum class ErrorKind : size_t {
  kErrorReply,     // the request was answered with the error reply
  kSendFailed,     // a reply or control message could not be sent whole
  kGarbage,        // the session ended on bytes that are not a valid frame
  kIdleTimeout,    // the client sent nothing (or took no reply) in time
  kClosedInFrame,  // the client closed in the middle of a request frame
  kCount
};
const char* ErrorKindName(ErrorKind kind);

// Upper bounds of the reply latency buckets, in microseconds, from a whole
// request frame received to its reply sent; one more bucket takes the rest.
inline constexpr std::array<uint64_t, 16> kLatencyBoundsMicros = {
    100,   250,    500,    1000,   2500,    5000,    10000,   25000,
    50000, 100000, 250000, 500000, 1000000, 2500000, 5000000, 10000000};

struct ServerCounters {
  std::atomic<uint64_t> requests{0};
  std::atomic<uint64_t> bytesSent{0};
  std::atomic<uint64_t> errors{0};  // error replies and failed sends
  std::atomic<uint64_t> sessionsTotal{0};
  std::atomic<uint64_t> connectionsRefused{0};  // beyond the connection limit
  std::array<std::atomic<uint64_t>, kCountedRequestTypes> requestsByType{};
  std::array<std::atomic<uint64_t>, static_cast<size_t>(ErrorKind::kCount)> errorsByKind{};
  // Replies per latency bucket (not cumulative), the last one past every bound.
  std::array<std::atomic<uint64_t>, kLatencyBoundsMicros.size() + 1> latencyBuckets{};
  std::atomic<uint64_t> latencyMicrosSum{0};

  // One reply of a request: `sent` whole or not, the error reply or not.
  void CountReply(uint32_t type, uint64_t bytes, bool sent, bool errorReply,
                  std::chrono::steady_clock::duration latency);
  // A session ended with the reason it logs; counts the reasons that are errors.
  void CountSessionEnd(const std::string& why);
  void Count(ErrorKind kind);
};

}  // namespace mvserver

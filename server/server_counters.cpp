/*
 * Maps request types and error kinds to fixed array slots and adds to the atomic counters there
 * without a lock. CountReply takes a finished reply and CountSessionEnd the text a session ended
 * with; both pass errors on to Count.
 */
#include "server/server_counters.h"

#include "net/request_formats.h"

namespace mvserver {
namespace {

// The position here is the slot that also indexes kTypeNames, so both tables must keep the same
// order. The last slot, 7, has a name but no type.
constexpr uint32_t kTypes[kCountedRequestTypes - 1] = {
    cs::kHandshakeRequestType, cs::kIdentifyRequestType, cs::kFileRequestType,
    cs::kStartRequestType,     cs::kBlockRequestType,    cs::kListRequestType,
    cs::kItemRequestType};
constexpr const char* kTypeNames[kCountedRequestTypes] = {
    "handshake", "identify", "files", "start", "block", "list", "item", "unknown"};

void Add(std::atomic<uint64_t>& counter, uint64_t n = 1) {
  counter.fetch_add(n, std::memory_order_relaxed);
}

bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

size_t RequestSlot(uint32_t type) {
  for (size_t i = 0; i < kCountedRequestTypes - 1; ++i)
    if (kTypes[i] == type) return i;
  return kCountedRequestTypes - 1;
}

const char* RequestSlotName(size_t slot) {
  return slot < kCountedRequestTypes ? kTypeNames[slot] : kTypeNames[kCountedRequestTypes - 1];
}

const char* ErrorKindName(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kErrorReply:
      return "error_reply";
    case ErrorKind::kSendFailed:
      return "send_failed";
    case ErrorKind::kGarbage:
      return "garbage";
    case ErrorKind::kIdleTimeout:
      return "idle_timeout";
    case ErrorKind::kClosedInFrame:
      return "closed_in_frame";
    case ErrorKind::kCount:
      break;
  }
  return "unknown";
}

void ServerCounters::Count(ErrorKind kind) { Add(errorsByKind[static_cast<size_t>(kind)]); }

void ServerCounters::CountReply(uint32_t type, uint64_t bytes, bool sent, bool errorReply,
                                std::chrono::steady_clock::duration latency) {
  Add(requests);
  Add(requestsByType[RequestSlot(type)]);
  Add(bytesSent, bytes);
  // A failed send of an error reply adds 1 here but 1 to each of two kinds. Session ends add to
  // the kinds only, so the kinds need not sum to errors.
  if (!sent || errorReply) Add(errors);
  if (errorReply) Count(ErrorKind::kErrorReply);
  if (!sent) {
    Count(ErrorKind::kSendFailed);
    return;
  }
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(latency).count();
  // A negative duration would turn into a huge unsigned number, so it counts as 0.
  uint64_t us = micros > 0 ? static_cast<uint64_t>(micros) : 0;
  // Bounds are inclusive: 100 goes to bucket 0, 101 to bucket 1, and anything above 10000000 to
  // bucket 16.
  size_t bucket = 0;
  while (bucket < kLatencyBoundsMicros.size() && us > kLatencyBoundsMicros[bucket]) ++bucket;
  Add(latencyBuckets[bucket]);
  Add(latencyMicrosSum, us);
}

// The reasons are the session's log texts; only these few are errors (a
// client's close, or the server's stop, is not).
void ServerCounters::CountSessionEnd(const std::string& why) {
  // Matched by its start, so details may follow; the other texts must match exactly, or the end
  // goes uncounted.
  if (StartsWith(why, "garbage"))
    Count(ErrorKind::kGarbage);
  else if (why == "idle time-out")
    Count(ErrorKind::kIdleTimeout);
  else if (why == "send failed")
    Count(ErrorKind::kSendFailed);
  else if (why == "closed in a frame")
    Count(ErrorKind::kClosedInFrame);
}

}  // namespace mvserver

#pragma once
#include <atomic>
#include <cstdint>

// What the sessions of one server have done, for the status line.
namespace mvserver {

struct ServerCounters {
  std::atomic<uint64_t> requests{0};
  std::atomic<uint64_t> bytesSent{0};
  std::atomic<uint64_t> errors{0};  // error replies and failed sends
};

}  // namespace mvserver
